// SPDX-License-Identifier: MIT
// check_support: what the checks of every format share (check_support.cpp):
// the verdicts, the record of what a check finds, the test signal and the
// parameter values the checks set.
#ifndef GRIT_HOST_CHECK_SUPPORT_H
#define GRIT_HOST_CHECK_SUPPORT_H

#include <string>
#include <vector>

#include "grit-host/check.h"

namespace grit::tool {

using Signal = std::vector<float>;

CheckResult passed(std::string details);
CheckResult failed(std::string details);
CheckResult skipped(std::string details);

// The problems one check finds; none means it passes.
struct Findings {
  std::vector<std::string> problems;

  void expect(bool ok, const std::string &problem) {
    if (!ok) problems.push_back(problem);
  }
  // What Instance::process answered for `call`: nothing when it took the block.
  void expectTaken(const std::string &answer, const std::string &call) {
    expect(answer.empty(), call + " answered " + answer);
  }
  CheckResult result(const std::string &passDetails) const;
};

// Two sines and a little noise: neighbouring samples differ, so a sample that
// goes missing or moves shows in the output bits.
Signal checkSignal(size_t n);

bool sameBits(const Signal &a, const Signal &b);

// For each parameter a host may set, a normalised value half the range away
// from its default, on a step for a stepped one.
double awayFromDefault(const Parameter &parameter);

// Every settable parameter away from its default, queued at offset 0.
BlockChanges changesAwayFromDefaults(const Session &s);

// The signal through an instance cut into blocks of the given lengths,
// repeated as long as the signal lasts; `first` is queued on the first block.
Signal renderCuts(Instance &a, const Signal &in, const std::vector<int32> &cuts,
                  const BlockChanges *first, Findings *f);

}  // namespace grit::tool

#endif  // GRIT_HOST_CHECK_SUPPORT_H
