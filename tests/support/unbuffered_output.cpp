// SPDX-License-Identifier: MIT
// Linked into every test program of the MinGW build: standard output and
// standard error write through at once.
//
// Under wine the Windows C runtime sees a pipe, and buffers a pipe's output
// in full. A program that then crashes loses everything it wrote, and CTest
// shows an empty log. Unbuffered, the log of a crash ends where the program
// did, and a program that has started is known to have started: GoogleTest
// writes its first line before any test runs, so tools/wine-run.sh can tell a
// program that never ran from one that failed.

#include <cstdio>

namespace {

struct UnbufferedOutput {
  UnbufferedOutput() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  }
};

// Constructed before main, in whichever order: nothing else in the program
// writes before main.
const UnbufferedOutput unbufferedOutput;

}  // namespace
