// SPDX-License-Identifier: MIT
#include "grit-host/isolate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "grit-host/error.h"

namespace grit::tool {

// Runs a function in a forked child, so that a crash or a hang there leaves this process standing,
// and puts what happened into words. The child sends one answer through a pipe, its first byte
// telling a result (R) from an error message (E). The parent reads until the pipe closes or time
// runs out, kills a late child, reaps it, and only then sorts answer and exit status into an
// outcome.
std::string signalName(int signal) {
  const char *abbreviation = sigabbrev_np(signal);
  const char *description = strsignal(signal);
  if (!abbreviation) return "signal " + std::to_string(signal);
  return std::string("SIG") + abbreviation + (description ? std::string(" (") + description + ")" : "");
}

// True once the pipe ends or reading fails, false on timeout or a failed poll. The deadline is
// fixed once, so neither interruptions nor a slow trickle of bytes extend it.
bool readFromChild(int fd, int seconds, size_t cap, std::string *text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Also keeps a negative number from poll, which would take it as waiting without limit.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, (int)left.count());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    // Bytes beyond the cap are read and dropped, so the child does not block on a full pipe. With
    // cap 10 and 7 held, a read of 5 appends 3.
    if (text->size() < cap) text->append(buffer, std::min((size_t)n, cap - text->size()));
  }
}

// The child's side: the work, its answer written whole, and _exit, which
// runs no destructor or exit handler of the parent's copy.
[[noreturn]] static void childRun(const std::function<std::string()> &work, int fd) {
  // The signals a crash raises kill the child outright, so that the parent
  // sees them even where a sanitizer's handler would turn them into an exit.
  for (const int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) signal(s, SIG_DFL);
  std::string answer;
  try {
    // The tag makes even an empty result one byte long, so an empty answer means the child never
    // replied.
    answer = "R" + work();
  } catch (const ToolError &e) {
    answer = "E" + e.message;
  } catch (const std::exception &e) {
    answer = std::string("E") + "stopped by an unexpected error: " + e.what();
  }
  // _exit does not flush stdio, so output the work printed would be lost without this.
  std::fflush(stdout);
  const char *at = answer.data();
  size_t left = answer.size();
  // A pipe may take only part of a long answer at a time.
  while (left > 0) {
    const ssize_t n = write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(3);
    at += n;
    left -= (size_t)n;
  }
  _exit(0);
}

IsolatedRun runIsolated(const std::function<std::string()> &work, int seconds) {
  IsolatedRun run;
  run.seconds = seconds;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  // What this process has buffered would otherwise be written twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return run;
  }
  if (child == 0) {
    close(fds[0]);
    childRun(work, fds[1]);
  }
  // The parent's copy of the write end must go, or the read would never see the end of the pipe.
  close(fds[1]);
  std::string answer;
  // The answers are a table row or a report: far below this.
  const bool ended = readFromChild(fds[0], seconds, 64u << 20, &answer);
  close(fds[0]);
  // Before waitpid, which would otherwise wait for a hung child without limit.
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested first, because a child killed for lateness also counts as ended by a signal.
  if (!ended) {
    run.outcome = IsolatedRun::timedOut;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !answer.empty()) {
    run.outcome = answer[0] == 'R' ? IsolatedRun::finished : IsolatedRun::refused;
    run.output = answer.substr(1);
  } else if (WIFSIGNALED(status)) {
    run.outcome = IsolatedRun::crashed;
    run.signal = WTERMSIG(status);
  } else {
    // Includes work that called exit itself: status 0 without an answer lands here, not under
    // finished.
    run.outcome = IsolatedRun::exited;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

std::string isolatedFailure(const IsolatedRun &run) {
  switch (run.outcome) {
    case IsolatedRun::crashed:
      return "crashed: " + signalName(run.signal);
    case IsolatedRun::exited:
      return "ended the process with status " + std::to_string(run.status);
    case IsolatedRun::timedOut:
      return "did not finish within " + std::to_string(run.seconds) + " s";
    case IsolatedRun::notStarted:
      return "could not be run: no process to run it in (" + std::string(std::strerror(errno)) + ")";
    case IsolatedRun::finished:
    case IsolatedRun::refused:
      break;
  }
  return "finished";
}

}  // namespace grit::tool
