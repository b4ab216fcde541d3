#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows on ARM64 program on this x86-64 machine: under Debian's
# arm64 wine, itself run by qemu-aarch64. The test runner of the
# windows-arm64-tests build (tests/windows-arm64).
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
# wine starts further programs (its server, wineboot's services) by running
# their files, so the kernel must know to run aarch64 files with qemu. The
# program runs in a user and mount namespace of its own (unshare), where:
#  - binfmt_misc gets an instance of its own (Linux 6.7 or later) with one
#    entry, aarch64 ELF files to qemu-aarch64; on an older kernel the
#    machine's own aarch64 entry is used if it has one (Debian's
#    qemu-user-binfmt registers it at boot), else this stops with the reason;
#  - the unpacked /usr/lib/wine is mounted over the machine's, so that the
#    wineserver script of the arm64 wine (which names
#    /usr/lib/wine/wineserver64) starts the arm64 server; nothing outside the
#    namespace sees it.
# Nothing of the machine changes. DIR is a wine prefix of its own; a missing
# one is made first under a lock (wineboot, about 15 s under qemu). No
# display is needed. The output comes back with Unix line ends; the exit
# status is the program's.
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
qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static || true)
missing=""
[ -x "$wine" ] || missing="the arm64 wine in $root (tools/install-deps.sh windows-arm64)"
[ -n "$qemu" ] || missing="qemu-aarch64 (Debian: qemu-user)"
[ -e "$sysroot/lib/ld-linux-aarch64.so.1" ] || missing="the aarch64 C library in $sysroot (Debian: libc6-arm64-cross)"
[ -d /usr/lib/wine ] || missing="/usr/lib/wine, where the arm64 wine's folder is mounted (Debian: wine64)"
command -v unshare >/dev/null || missing="unshare (Debian: util-linux)"
if [ -n "$missing" ]; then
  echo "$0: missing $missing" >&2
  exit 2
fi

# In the namespace: binfmt, the mount, the environment, then the command.
if [ "${1:-}" = --in-namespace ]; then
  shift
  binfmt=/proc/sys/fs/binfmt_misc
  # An aarch64 ELF executable or shared object: magic, class, data, version,
  # then the machine (0xB7), under a mask that lets the type be 2 or 3.
  magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
  mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  if mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null; then
    # F: the kernel opens qemu now, so it is found whatever the mounts.
    printf '%s' ":grit-aarch64:M::$magic:$mask:$qemu:F" >"$binfmt/register"
  elif ! grep -qsx enabled "$binfmt/qemu-aarch64"; then
    echo "$0: the kernel cannot run aarch64 programs here: no binfmt_misc of a namespace's own" \
      "(Linux 6.7 or later) and no aarch64 entry in the machine's (Debian: qemu-user-binfmt)" >&2
    exit 2
  fi
  mount --bind "$root/usr/lib/wine" /usr/lib/wine
  export QEMU_LD_PREFIX=$sysroot
  export LD_LIBRARY_PATH=$root/usr/lib/aarch64-linux-gnu:$root/lib/aarch64-linux-gnu
  export WINEPREFIX=$prefix
  export WINEARCH=win64
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
  unset DISPLAY WAYLAND_DISPLAY WINESERVER WINELOADER
  status=0
  "$@" || status=$?
  # The server ends with its last program; wait for it to write the registry.
  /usr/lib/wine/wineserver -w 2>/dev/null || true
  exit "$status"
fi

in_namespace() { unshare --user --map-root-user --mount "$0" --prefix="$prefix" --in-namespace "$@"; }

ready=$prefix/.grit-prefix-ready
if [ ! -e "$ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -e "$ready" ]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    log=$prefix.log
    if ! in_namespace "$wine" wineboot -i </dev/null >"$log" 2>&1 9>&-; then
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
in_namespace "$wine" "$@" >"$output" 2>"$errors" || status=$?
sed 's/\r$//' "$output"
# wine's note that it has no FreeType (the arm64 prefix has no fonts, and no
# test draws text) is left out; everything else the run wrote is kept.
grep -vE '^(Wine cannot find the FreeType font library\.|use TrueType fonts please install|or equal to 2\.0\.5\.|http://www\.freetype\.org)' \
  "$errors" >&2 || true
if [ "$status" -ne 0 ]; then
  echo "$0: $1 ended with status $status" >&2
fi
exit "$status"
