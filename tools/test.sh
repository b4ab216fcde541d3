#!/usr/bin/env bash
# The whole test suite, from a clean clone on a fresh Debian 12 machine.
#
#   release   the bundle, every test suite, through the built module
#   native    the same at -O3 -march=native: the output bits must not change
#   windows   the Windows module's exports and imports; its tests under wine
#   arm64     the Linux aarch64 module's exports and libraries; its tests under qemu
#   lv2       the LV2 plug-in: lv2_validate, lv2ls, lv2info, lv2apply against
#             the VST 3 module, the lilv test host (tools/test-lv2.sh)
#   macos     the macOS module, checked from the outside, then its behavioural
#             suites and renders through the Mach-O loader (tools/test-macos.sh)
#   packages  the release artefacts, built twice and compared, unpacked and
#             installed into a scratch root, and checked (tools/test-release.sh)
#   hardening sanitizers, RealtimeSanitizer, fuzzers, valgrind (tools/hardening.sh)
#
# Each stage prints a banner; the script stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
stage() { printf '\n=== %s ===\n' "$*"; }

tools/install-deps.sh all

for preset in release native; do
  stage "$preset: build and test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

tools/test-windows.sh

tools/test-arm.sh

tools/test-lv2.sh

tools/test-macos.sh

stage "packages: the release artefacts, reproducible, unpacked and checked"
tools/test-release.sh

stage "hardening"
tools/hardening.sh

stage "all stages passed"
