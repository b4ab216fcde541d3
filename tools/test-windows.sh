#!/usr/bin/env bash
# The Windows x64 module and its tests, from Linux: MinGW-w64 builds, wine runs.
#
#   windows        the module as it ships: its exports and imports checked
#   windows-tests  the module, the test host and the test suites, cross-built
#                  and run under wine by CTest (tools/wine-run.sh)
#
# The test build keeps a wine prefix of its own in build/windows-tests; the
# first build makes it (a quarter of a minute). No display is needed.
# Each stage prints a banner; the script stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
stage() { printf '\n=== %s ===\n' "$*"; }

tools/install-deps.sh windows

stage "windows: the module, its exports and imports"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
tools/check-binaries.sh windows build/windows

stage "windows-tests: build, and test under wine"
cmake --preset windows-tests >/dev/null
cmake --build --preset windows-tests -j "$jobs"
ctest --preset windows-tests -j "$jobs"

stage "windows stages passed"
