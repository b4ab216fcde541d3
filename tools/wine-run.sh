#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under wine: the cross-compiling emulator of the
# MinGW test build (cmake/GritTests.cmake), so that CTest and
# gtest_discover_tests run the test programs as if they were native.
#
#   tools/wine-run.sh --prefix=DIR PROGRAM.exe [ARGUMENTS...]
#   tools/wine-run.sh --prefix=DIR          (only makes the prefix)
#
# DIR is a wine prefix of its own (the test build keeps one in its build
# folder and makes it while it builds); without --prefix, $WINEPREFIX is
# used. A missing prefix is made first, under a lock, so that programs
# started side by side wait for the one wineboot. Making one takes a quarter
# of a minute; after that a program starts in a tenth of a second.
#
# Nothing here needs a display: X and Wayland are kept out, and wine is
# told not to offer Mono or Gecko, not to write desktop menu entries and not
# to start its debugger when a program crashes (the crash code is the exit
# status).
#
# The program's output comes back with Unix line ends, once it has ended:
# the C runtime writes "\r\n" to a pipe, and a test list read with a "\r" in
# every name would name tests that do not exist. The exit status is the
# program's, also written to standard error when it is not 0.
#
# GRIT_WINE picks the wine loader (default: wine64, then wine).
set -euo pipefail

prefix=${WINEPREFIX:-}
if [[ ${1:-} == --prefix=* ]]; then
  prefix=${1#--prefix=}
  shift
fi
if [ -z "$prefix" ]; then
  echo "usage: $0 --prefix=DIR [PROGRAM.exe [ARGUMENTS...]]" >&2
  exit 2
fi
case "$prefix" in /*) ;; *) prefix=$PWD/$prefix ;; esac

# Debian's wine64 package keeps its loader out of the PATH.
wine=${GRIT_WINE:-}
if [ -z "$wine" ]; then
  for candidate in wine64 /usr/lib/wine/wine64 wine; do
    if command -v "$candidate" >/dev/null; then
      wine=$(command -v "$candidate")
      break
    fi
  done
fi
if [ -z "$wine" ]; then
  echo "$0: no wine found: install the Debian package wine64 (or wine)" >&2
  exit 2
fi
# The server that goes with that loader (Debian's wineserver on the PATH is
# a script that makes every server exit with its last client).
wineserver=$(command -v "$(dirname "$wine")/wineserver64" ||
  command -v "$(dirname "$wine")/wineserver" || command -v wineserver || true)

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# A prefix counts as made once wineboot has finished and the server has
# written the registry out; an interrupted first run leaves no mark and is
# started over.
ready=$prefix/.grit-prefix-ready
if [ ! -e "$ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -e "$ready" ]; then
    rm -rf "$prefix"
    log=$prefix.log
    if ! "$wine" wineboot -i </dev/null >"$log" 2>&1 9>&-; then
      echo "$0: wineboot failed to make the prefix $prefix:" >&2
      cat "$log" >&2
      exit 1
    fi
    [ -z "$wineserver" ] || "$wineserver" -w 9>&-
    touch "$ready"
  fi
  exec 9>&-
fi

[ $# -gt 0 ] || exit 0

# A session of wine (the server and its services) takes a second to start
# and by default ends with its last program. CTest runs one program per test,
# so the server is asked to outlive each program by a few seconds. The
# services of a new session are started by a program of no interest, with no
# output: they keep the output handles of the program that starts them until
# the session ends, and CTest, reading to the end of a test's output, would
# wait for them. All under the lock, so that programs started side by side do
# not race to start the session; once it runs, this only finds that out. The
# lock's descriptor stays out of every wine process, or the session would
# hold the lock as long as it lives.
exec 9>"$prefix.lock"
flock 9
if [ -n "$wineserver" ] && "$wineserver" -p10 </dev/null >/dev/null 2>&1 9>&-; then
  "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
fi
exec 9>&-

# A program that ends in failure without having written a byte never ran:
# the test programs write unbuffered, and GoogleTest's first line comes
# before any test (tests/support/unbuffered_output.cpp). So it is taken for
# wine failing to start it (seen once, a test "failing" in less time than
# wine takes to start a program), started once more, and said so on
# standard error. Anything that wrote and then failed is the program's own
# answer, kept.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
for attempt in 1 2; do
  status=0
  "$wine" "$@" >"$output" || status=$?
  if [ "$status" -eq 0 ] || [ -s "$output" ] || [ "$attempt" -eq 2 ]; then
    break
  fi
  echo "$0: $1 ended with status $status before writing anything; starting it once more" >&2
done
sed 's/\r$//' "$output"
if [ "$status" -ne 0 ]; then
  echo "$0: $1 ended with status $status" >&2
fi
exit "$status"
