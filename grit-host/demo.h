// demo: the project's main job in one command. A generated test signal (a
// sine sweep, then a decaying chord) goes through the module at a handful of
// settings; every result is written as a WAV and an SVG picture, and a table
// sums up what each setting did.
#ifndef GRIT_HOST_DEMO_H
#define GRIT_HOST_DEMO_H

#include <string>
#include <vector>

#include "grit-host/session.h"

namespace grit::host {

// 4 seconds at 48 kHz: a logarithmic sweep from 40 Hz to 16 kHz over the
// first two, an A minor chord decaying over the last two.
std::vector<float> demoSignal(double sampleRate);

// What the summary shows of one signal.
struct SignalStats {
  double peak;          // largest magnitude
  double rms;           // root mean square
  size_t levels;        // distinct sample values
  size_t takeInterval;  // the most common distance between two changes of value
};

SignalStats signalStats(const std::vector<float> &signal);

// Renders every setting into `folder` (created if needed) and prints the summary.
void demoCommand(const Session &session, const std::string &folder);

}  // namespace grit::host

#endif  // GRIT_HOST_DEMO_H
