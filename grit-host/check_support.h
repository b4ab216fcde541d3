// SPDX-License-Identifier: MIT
// check_support: what the checks of both formats share (check.cpp defines
// it): the verdicts, the record of what a check finds, and the test signal.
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

// kResultOk, kResultFalse, ...: a result code by the standard's name.
std::string resultName(tresult r);

// The problems one check finds; none means it passes.
struct Findings {
  std::vector<std::string> problems;

  void expect(bool ok, const std::string &problem) {
    if (!ok) problems.push_back(problem);
  }
  void expectOk(tresult r, const std::string &call) {
    expect(r == kResultOk, call + " answered " + resultName(r));
  }
  CheckResult result(const std::string &passDetails) const;
};

// Two sines and a little noise: neighbouring samples differ, so a sample that
// goes missing or moves shows in the output bits.
Signal checkSignal(size_t n);

bool sameBits(const Signal &a, const Signal &b);

// The signal through a processor cut into blocks of the given lengths,
// repeated as long as the signal lasts; `first` is queued on the first block.
Signal renderCuts(Instance &a, const Signal &in, const std::vector<int32> &cuts,
                  host::ParameterChanges *first, Findings *f);

}  // namespace grit::tool

#endif  // GRIT_HOST_CHECK_SUPPORT_H
