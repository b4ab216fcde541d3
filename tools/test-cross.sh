#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A cross-built module and its tests, from an x86-64 Linux machine:
#
#   tools/test-cross.sh windows      MinGW-w64 builds, wine runs (tools/wine-run.sh)
#   tools/test-cross.sh linux-arm64  Debian's aarch64-linux-gnu GCC builds,
#                                    qemu-aarch64 runs, against the aarch64
#                                    sysroot of the cross packages
#
# Two stages, each a preset of the same name:
#   PLATFORM        the modules as they ship (VST 3 and CLAP): their exports and what they import
#                   checked from the outside (tools/check-binaries.sh)
#   PLATFORM-tests  the module, the test host and the test suites (on Windows
#                   also the Windows-only tests), cross-built and run under the
#                   emulator by CTest
#
# The Windows test build keeps a wine prefix of its own in build/windows-tests;
# the first build makes it (a quarter of a minute). No display is needed.
# Each stage prints a banner; the script stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib.sh

case ${1:-} in
  windows) deps=windows emulator=wine ;;
  linux-arm64) deps=arm emulator=qemu-aarch64 ;;
  *)
    echo "usage: tools/test-cross.sh windows|linux-arm64" >&2
    exit 2
    ;;
esac
platform=$1

tools/install-deps.sh "$deps"

banner "$platform: the module, its exports and imports"
workflow "$platform"
tools/check-binaries.sh "$platform" "build/$platform"
tools/check-binaries.sh "$platform" "build/$platform/tb_demo_grit.clap"

banner "$platform-tests: build, and test under $emulator"
workflow "$platform-tests"

banner "$platform stages passed"
