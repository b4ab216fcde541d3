// SPDX-License-Identifier: MIT
// check: the conformance checks a host relies on, run against a loaded
// plug-in. Each check has a name, a paragraph that says what it does, and a
// result: PASS, FAIL or SKIP with details. The checks that hold for every
// format (check.cpp) run through session.h's interface on any adapter; each
// format adds a table of its own (vst3_check.cpp, lv2_check.cpp), and the
// support they share is in check_support.h.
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

// What a format adds to the checks (its <format>_check.cpp), named by its
// PluginFormat::checks: the checks only it has, which run first; the words
// of its own standard for the common checks (check.cpp), by name, where the
// common description would say less; and the checks of other formats that
// do not apply to it, each with the reason, listed after the table.
struct CheckWording {
  const char *name;
  const char *description;
};
struct CheckNotApplying {
  const char *name;
  const char *reason;
};
struct FormatChecks {
  const std::vector<Check> *own;             // optional, as every member
  const std::vector<CheckWording> *wording;
  const char *notApplyingHeading;            // with notApplying
  const std::vector<CheckNotApplying> *notApplying;
  // Optional: the files a bundle of the format needs before any check runs
  // (a ToolError when they are missing). When set, a plug-in that does not
  // load fails the first check rather than the command, and the checks after
  // it are skipped.
  void (*bundlePresent)(const std::string &bundle);
};

// Every check of a session's format, in the order they run: the format's
// own, then the common ones.
std::vector<Check> checksOf(const PluginFormat &format);

// Runs every check, each in a child process of its own that loads the
// bundle (isolate.h), and prints the table (with each description under its
// row when `verbose`). A check whose process crashes or hangs fails, and
// the next one runs. The exit status: 0 when none failed, 1 otherwise; a
// bundle that does not load at all is a ToolError, unless its format says
// what its bundles need (bundlePresent): then a folder without that is the
// ToolError, and a plug-in that does not load fails the first check with
// the reason (lv2-discovery), the checks after it skipped.
int checkCommand(const std::string &bundle, bool verbose);

// `grit-host check-no-allocation`: the no-allocation check's blocks, counted
// in this process. `check` starts it as a process of its own with the heap
// watcher preloaded (heap_watch.h); it prints one line, the status and the
// details, and exits with 0 whatever the verdict.
int noAllocationCommand(const Session &session);

}  // namespace grit::tool

#endif  // GRIT_HOST_CHECK_H
