// SPDX-License-Identifier: MIT
// demo: the project's main job in one command. A generated test signal (a
// sine sweep, then a decaying chord) goes through the module at a handful of
// settings and with each factory preset; every result is written as a WAV
// and an SVG picture, a table sums up what each did, and a listening page
// (index.html) puts the players and pictures side by side.
#ifndef GRIT_HOST_DEMO_H
#define GRIT_HOST_DEMO_H

#include <string>
#include <vector>

#include "grit-host/session.h"

namespace grit::tool {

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

// Renders every setting and every factory preset into `folder` (created if
// needed), writes the listening page index.html there and prints the
// summary. The settings are those of `settingsFile` when the plug-in has
// every parameter they name, else the defaults and each parameter swept over
// its range; the presets are those in `presetFolder` for a format whose
// presets are files (none when it is empty or missing), else the plug-in's
// own. With `others`, the same build in other formats, every render is made
// through each of them too and the summary and the page say whether they
// came out identical. A format without presets renders a preset of the
// session's as the values it holds, set from the first frame.
void demoCommand(const Session &session, const std::string &folder,
                 const std::string &presetFolder, const std::string &settingsFile,
                 const std::vector<const Session *> &others = {});

}  // namespace grit::tool

#endif  // GRIT_HOST_DEMO_H
