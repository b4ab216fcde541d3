#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows on ARM64 program on this x86-64 machine: under Debian's
# arm64 wine, itself run by qemu-aarch64. The test runner of the
# windows-arm64-tests build (tests/windows-arm64) and of the release checks.
#
#   tools/wine-arm64-run.sh --prefix=DIR PROGRAM.exe [ARGUMENTS...]
#   tools/wine-arm64-run.sh --prefix=DIR          (only makes the prefix)
#
# The arm64 wine is not installed: installing Debian's wine64:arm64 would
# replace the machine's amd64 wine, which the Windows x64 tests run under.
# tools/install-deps.sh windows-arm64 unpacks its packages (with libunwind8
# and liblzma5 for arm64) into a folder of their own, GRIT_WINE_ARM64_ROOT
# (default /usr/local/aarch64-wine); the C library comes from the aarch64
# cross packages' sysroot (/usr/aarch64-linux-gnu, QEMU_LD_PREFIX).
#
# Nothing asks the kernel to run aarch64 files (no binfmt_misc entry, no
# namespace): the first wine process is started under qemu here, with
# WINELOADERNOEXEC so that it does not start itself over, and the processes
# wine starts itself (its server, wineboot's services) go through the two
# qemu launchers install-deps.sh wrote into the unpacked folder.
#
# DIR is a wine prefix of its own; a missing one is made first, under a lock
# (wineboot, about 12 s under qemu). No display is needed. The output comes
# back with Unix line ends; the exit status is the program's.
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

root=${GRIT_WINE_ARM64_ROOT:-/usr/local/aarch64-wine}
sysroot=${GRIT_AARCH64_SYSROOT:-/usr/aarch64-linux-gnu}
wine=$root/usr/lib/wine/wine64
server=$root/usr/lib/wine/wineserver
qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static || true)
missing=""
[ -x "$wine" ] || missing="the arm64 wine in $root (tools/install-deps.sh windows-arm64)"
grep -qs qemu-aarch64 "$root/usr/lib/wine/wine64-preloader" "$server" ||
  missing="the qemu launchers in $root/usr/lib/wine (tools/install-deps.sh windows-arm64)"
[ -n "$qemu" ] || missing="qemu-aarch64 (Debian: qemu-user)"
[ -e "$sysroot/lib/ld-linux-aarch64.so.1" ] ||
  missing="the aarch64 C library in $sysroot (Debian: libc6-arm64-cross)"
if [ -n "$missing" ]; then
  echo "$0: missing $missing" >&2
  exit 2
fi
# The launchers find qemu on the PATH.
PATH=$(dirname "$qemu"):$PATH
export QEMU_LD_PREFIX=$sysroot
export LD_LIBRARY_PATH=$root/usr/lib/aarch64-linux-gnu:$root/lib/aarch64-linux-gnu
export WINELOADERNOEXEC=1
export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY WINESERVER WINELOADER

# run COMMAND...: the arm64 wine loader under qemu; then the server (which
# ends with its last program) is waited for, so that the registry is written.
# A session that outlives its program by a minute (a wine service that hangs)
# is ended, so that it cannot hold up the next program in the prefix.
run() {
  local status=0
  "$qemu" "$wine" "$@" || status=$?
  if ! timeout 60 "$server" -w 2>/dev/null; then
    echo "$0: the wine session in $prefix did not end; ending it" >&2
    "$server" -k 2>/dev/null || true
  fi
  return "$status"
}

ready=$prefix/.grit-prefix-ready
if [ ! -e "$ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -e "$ready" ]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    log=$prefix.log
    if ! run wineboot -i </dev/null >"$log" 2>&1 9>&-; then
      echo "$0: wineboot failed to make the prefix $prefix:" >&2
      cat "$log" >&2
      exit 1
    fi
    touch "$ready"
  fi
  exec 9>&-
fi

[ $# -gt 0 ] || exit 0

output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
status=0
run "$@" >"$output" 2>"$errors" || status=$?
sed 's/\r$//' "$output"
# wine's note that it has no FreeType (the arm64 prefix has no fonts, and no
# test draws text) is left out; everything else the run wrote is kept.
grep -vE '^(Wine cannot find the FreeType font library\.|use TrueType fonts please install|or equal to 2\.0\.5\.|http://www\.freetype\.org)' \
  "$errors" >&2 || true
if [ "$status" -ne 0 ]; then
  echo "$0: $1 ended with status $status" >&2
fi
exit "$status"
