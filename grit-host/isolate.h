// SPDX-License-Identifier: MIT
// isolate: the module's part of a command run in a child process, so that a
// module that crashes or hangs ends the child, and the tool reports it:
//
//   const IsolatedRun run = runIsolated([&] { return workThatCallsTheModule(); }, 120);
//   if (run.outcome != IsolatedRun::finished) report(isolatedFailure(run));
//
// The child is a fork of this process: it loads the module itself (the
// parent never does), runs the work and hands back the text it returns
// through a pipe. A ToolError in the child comes back as `refused` with its
// message. Linux only, as the tool is.
#ifndef GRIT_HOST_ISOLATE_H
#define GRIT_HOST_ISOLATE_H

#include <functional>
#include <string>

namespace grit::tool {

struct IsolatedRun {
  enum Outcome {
    finished,  // the work returned; its text is in `output`
    refused,   // the work threw a ToolError; its message is in `output`
    crashed,   // the child died of `signal`
    exited,    // the child ended with `status` before the work returned
    timedOut,  // the child was still running after the time allowed, and was killed
    notStarted
  };
  Outcome outcome = notStarted;
  std::string output;
  int signal = 0;
  int status = 0;
  int seconds = 0;  // the time allowed
};

IsolatedRun runIsolated(const std::function<std::string()> &work, int seconds);

// What went wrong in a run that did not finish or refuse, as the end of a
// sentence: "crashed: SIGSEGV (Segmentation fault)", "did not finish within 120 s".
std::string isolatedFailure(const IsolatedRun &run);

// "SIGSEGV (Segmentation fault)".
std::string signalName(int signal);

// What a child writes on `fd` until it closes it, at most `cap` bytes kept;
// false when `seconds` pass first.
bool readFromChild(int fd, int seconds, size_t cap, std::string *text);

}  // namespace grit::tool

#endif  // GRIT_HOST_ISOLATE_H
