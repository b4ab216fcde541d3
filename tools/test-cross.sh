#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A cross-built module and its tests, from an x86-64 Linux machine:
#
#   tools/test-cross.sh windows      MinGW-w64 builds, wine runs (tools/wine-run.sh)
#   tools/test-cross.sh linux-arm64  Debian's aarch64-linux-gnu GCC builds,
#                                    qemu-aarch64 runs, against the aarch64
#                                    sysroot of the cross packages
#   tools/test-cross.sh windows-arm64  clang and lld build for Windows on
#                                    ARM64; Debian's arm64 wine runs the test
#                                    host under qemu-aarch64
#                                    (tools/wine-arm64-run.sh)
#
# Two stages, each a preset of the same name:
#   PLATFORM        the modules as they ship (VST 3 and CLAP): their exports and what they import
#                   checked from the outside (tools/check-binaries.sh)
#   PLATFORM-tests  the module, the test host and the test suites (on Windows
#                   also the Windows-only tests), cross-built and run under the
#                   emulator by CTest; for Windows on ARM64, which has no C++
#                   runtime in Debian, the unit probe and the test host of
#                   tests/windows-arm64 instead
#
# The Windows test build keeps a wine prefix of its own in build/windows-tests,
# the ARM64 one in build/windows-arm64-tests; the first build (the first
# test) makes it (a quarter of a minute). No display is needed.
# Each stage prints a banner; the script stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib.sh

case ${1:-} in
  windows) deps=windows emulator=wine ;;
  linux-arm64) deps=arm emulator=qemu-aarch64 ;;
  windows-arm64) deps=windows-arm64 emulator="arm64 wine in qemu-aarch64" ;;
  *)
    echo "usage: tools/test-cross.sh windows|linux-arm64|windows-arm64" >&2
    exit 2
    ;;
esac
platform=$1

tools/install-deps.sh "$deps"

banner "$platform: the module, its exports and imports"
workflow "$platform"
tools/check-binaries.sh "$platform" "build/$platform"
# The CLAP plug-in is built for Windows x64 and Linux; not (yet) for Windows ARM64.
if [ "$platform" != windows-arm64 ]; then
  tools/check-binaries.sh "$platform" "build/$platform/tb_demo_grit.clap"
fi

banner "$platform-tests: build, and test under $emulator"
workflow "$platform-tests"

banner "$platform stages passed"
