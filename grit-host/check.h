// SPDX-License-Identifier: MIT
// check: the conformance checks a host relies on, run against a loaded
// module. Each check has a name, a paragraph that says what it does, and a
// result: PASS, FAIL or SKIP with details.
#ifndef GRIT_HOST_CHECK_H
#define GRIT_HOST_CHECK_H

#include <string>
#include <vector>

#include "grit-host/session.h"

namespace grit::tool {

enum class CheckStatus { pass, fail, skip };

struct CheckResult {
  CheckStatus status;
  std::string details;
};

struct Check {
  const char *name;
  const char *description;
  CheckResult (*run)(const Session &session);
};

// Every check of a VST 3 bundle, in the order they run: VST 3's own
// (vst3_check.cpp), then those that hold for any format.
const std::vector<Check> &checkList();
const std::vector<Check> &vst3OwnChecks();

// Every check of an LV2 bundle: LV2's own (lv2_check.cpp), then those of the
// VST 3 list that hold for any format, run on an LV2 instance.
const std::vector<Check> &lv2CheckList();
const std::vector<Check> &lv2OwnChecks();

// The VST 3 checks that have no LV2 counterpart, each with the reason.
struct CheckNotApplying {
  const char *name;
  const char *reason;
};
const std::vector<CheckNotApplying> &lv2ChecksNotApplying();

// Runs every check, each in a child process of its own that loads the
// bundle (isolate.h), and prints the table (with each description under its
// row when `verbose`). A check whose process crashes or hangs fails, and
// the next one runs. The exit status: 0 when none failed, 1 otherwise; a
// VST 3 bundle that does not load at all, and a folder that is no LV2
// bundle, are a ToolError. An LV2 bundle whose plug-in does not load fails
// lv2-discovery with the reason, and the checks after it are skipped.
int checkCommand(const std::string &bundle, bool verbose);

// `grit-host check-no-allocation`: the no-allocation check's blocks, counted
// in this process. `check` starts it as a process of its own with the heap
// watcher preloaded (heap_watch.h); it prints one line, the status and the
// details, and exits with 0 whatever the verdict.
int noAllocationCommand(const Session &session);

}  // namespace grit::tool

#endif  // GRIT_HOST_CHECK_H
