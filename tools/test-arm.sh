#!/usr/bin/env bash
# The Linux aarch64 module and its tests, from an x86-64 Linux machine:
# Debian's aarch64-linux-gnu GCC builds, qemu-aarch64 runs.
#
#   linux-arm64        the module as it ships: its exports and libraries checked
#   linux-arm64-tests  the module, the test host and the behavioural suites
#                      (module, processor with the golden render, controller,
#                      signal stages), cross-built and run under qemu-aarch64
#                      by CTest, against the aarch64 sysroot of the cross packages
#
# Each stage prints a banner; the script stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
stage() { printf '\n=== %s ===\n' "$*"; }

tools/install-deps.sh arm

stage "linux-arm64: the module, its exports and libraries"
cmake --preset linux-arm64 >/dev/null
cmake --build --preset linux-arm64 -j "$jobs"
tools/check-binaries.sh linux-arm64 build/linux-arm64

stage "linux-arm64-tests: build, and test under qemu-aarch64"
cmake --preset linux-arm64-tests >/dev/null
cmake --build --preset linux-arm64-tests -j "$jobs"
ctest --preset linux-arm64-tests -j "$jobs"

stage "linux-arm64 stages passed"
