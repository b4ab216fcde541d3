# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What the scripts in tools/ share; sourced, never run:
#
#   . tools/lib.sh                   from the tree's root
#   . "$here/lib.sh"                 with here=the folder of the script
#
# Words: a *stage* is one named step of a script (build a preset, check a
# bundle, run the fuzzers); a *banner* is the heading printed before it; a
# *check* is one verdict, PASS or FAIL, inside a stage.
#
#   banner TEXT...                the heading of a stage
#   check NAME DETAIL COMMAND...  runs COMMAND and prints one line: PASS or
#                                 FAIL, NAME and DETAIL; a failure adds one to
#                                 $failures and never stops the script, so
#                                 every check of a run is reported
#   workflow PRESET               configure, build and (where the preset has
#                                 tests) test: cmake's workflow preset, $jobs wide
#   jobs                          how many compilers and tests at once:
#                                 GRIT_JOBS, else CMAKE_BUILD_PARALLEL_LEVEL,
#                                 else every core
#   is_equal ACTUAL EXPECTED      the condition most checks test: the two
#                                 strings agree

jobs=${GRIT_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}}
failures=0

banner() { printf '\n=== %s ===\n' "$*"; }

is_equal() { [ "$1" = "$2" ]; }

check() {
  local check_name=$1 detail=$2
  shift 2
  if "$@"; then
    printf 'PASS  %-34s %s\n' "$check_name" "$detail"
  else
    printf 'FAIL  %-34s %s\n' "$check_name" "$detail"
    failures=$((failures + 1))
  fi
}

# A workflow takes no -j: the build and test steps read these instead.
workflow() {
  CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs cmake --workflow --preset "$1"
}
