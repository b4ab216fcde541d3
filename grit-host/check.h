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

// Every check, in the order they run.
const std::vector<Check> &checkList();

// Runs every check, each in a child process of its own that loads the
// bundle (isolate.h), and prints the table (with each description under its
// row when `verbose`). A check whose process crashes or hangs fails, and
// the next one runs. The exit status: 0 when none failed, 1 otherwise; a
// bundle that does not load at all is a ToolError.
int checkCommand(const std::string &bundle, bool verbose);

// `grit-host check-no-allocation`: the no-allocation check's blocks, counted
// in this process. `check` starts it as a process of its own with the heap
// watcher preloaded (heap_watch.h); it prints one line, the status and the
// details, and exits with 0 whatever the verdict.
int noAllocationCommand(const Session &session);

}  // namespace grit::tool

#endif  // GRIT_HOST_CHECK_H
