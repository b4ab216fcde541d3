#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite, from a clean clone on a fresh Debian 12 machine.
#
#   release   the bundle, every test suite, through the built module
#   native    the same at -O3 -march=native: the output bits must not change
#   windows   the Windows module's exports and imports; its tests under wine
#   arm64     the Linux aarch64 module's exports and libraries; its tests under qemu
#   windows-arm64  the Windows ARM64 module's exports, imports and unwind
#             tables; its test host under Debian's arm64 wine in qemu
#             (all three tools/test-cross.sh)
#   lv2       the LV2 plug-in: lv2_validate, lv2ls, lv2info, lv2apply against
#             the VST 3 module, the lilv test host (tools/test-lv2.sh)
#   clap      the CLAP plug-in through Qtractor's headless scanner
#             (tools/test-clap.sh)
#   macos     the macOS module, checked from the outside, then its behavioural
#             suites and renders through the Mach-O loader (tools/test-macos.sh)
#   faults    damaged copies of those bundles each fail their own binary checks
#             (tools/check-binaries/test-faults.sh)
#   packages  the release artefacts, built twice and compared, unpacked and
#             installed into a scratch root, and checked (tools/test-release.sh)
#   web       the core as WebAssembly, the playground page and the Web Audio
#             Module, against the native build in Node and in headless
#             Chromium (tools/test-web.sh)
#   hardening sanitizers, RealtimeSanitizer, fuzzers, valgrind (tools/hardening.sh)
#
# Each stage prints a banner; the script stops at the first failure.
# GRIT_JOBS=4 keeps the stages that take it (tools/lib.sh) to four jobs at a
# time; every core by default.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib.sh

tools/install-deps.sh all

for preset in release native; do
  banner "$preset: build and test"
  workflow "$preset"
done

tools/test-cross.sh windows

tools/test-cross.sh linux-arm64

tools/test-cross.sh windows-arm64

tools/test-lv2.sh

tools/test-clap.sh

tools/test-macos.sh

banner "faults: damaged bundles fail their own binary checks"
tools/check-binaries/test-faults.sh

banner "packages: the release artefacts, reproducible, unpacked and checked"
tools/test-release.sh

tools/test-web.sh

banner "hardening"
tools/hardening.sh

banner "all stages passed"
