#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every 32-bit float in [0, 1] through the "Sample rate ratio" mapping, checked
# against MPFR on every core (about 1.07e9 inputs: 146 s in one run and 109 s
# in another, each on a virtual machine with 15 cores of an AMD EPYC, Zen 5,
# shared with other work; the time scales with the cores). Not part of tools/test.sh:
# CI checks a dense fixed subset of them
# (tests/crmath, MappingMpfr.denseSubsetOfTheFloatsInZeroToOne).
#
#   tools/crmath-sweep.sh                  all of them
#   tools/crmath-sweep.sh --step 1000      every 1000th
#   tools/crmath-sweep.sh --threads 4
#
# Prints the count of answers that differ from MPFR's (which must be 0), where
# the mapping through the C library's exp and log differs and which texts
# change, and the inputs closest to a rounding boundary; exits non-zero when an
# answer differs from MPFR's.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh linux
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target grit_crmath_sweep
exec build/release/tests/crmath/grit_crmath_sweep "$@"
