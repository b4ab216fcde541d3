#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a built bundle from the outside: layout, file format, what the module
# exports and what it links against. Nothing is loaded or run.
#
#   tools/check-binaries.sh linux       build/release
#   tools/check-binaries.sh linux-arm64 build/linux-arm64
#   tools/check-binaries.sh windows     build/windows
#   tools/check-binaries.sh windows-arm64 build/windows-arm64
#   tools/check-binaries.sh macos       build/macos [libSystem.tbd]
#
# The second argument is a build folder (its tb_demo_grit.vst3) or a bundle:
# tb_demo_grit.vst3, on Linux the LV2 plug-in's tb_demo_grit.lv2, or the CLAP
# plug-in tb_demo_grit.clap (a library on Linux and Windows, a bundle on
# macOS).
# For macOS every symbol the module imports must be listed in a libSystem text
# stub: by default our own (macho/macos-sdk-shim); give the SDK's
# usr/lib/libSystem.tbd when the module was built against a real SDK. The
# code signatures are checked by grit-macho (macho/): $GRIT_MACHO, the one on
# the PATH or the release build's.
#
# Each check prints one line, PASS or FAIL, its name and what it found; the
# script exits non-zero when any check fails. The checks of each platform are
# in check-binaries/: linux.sh (ELF, both formats), windows.sh (PE),
# windows-arm64.sh (PE for ARM64, with its unwind tables) and macos.sh
# (Mach-O and the bundle's property lists), with common.sh the helpers they
# share.
# The tool variables are assigned by need(), the grit_ ones by the eval.
# shellcheck disable=SC2154
set -uo pipefail
export LC_ALL=C  # name sets are sorted and compared byte by byte

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
parts=$here/check-binaries

usage() {
  sed -n '6,10s/^#   //p' "${BASH_SOURCE[0]}" >&2
  exit 2
}
[ $# -ge 2 ] || usage
platform=$1
case "$platform" in
  linux | linux-arm64)
    # shellcheck source=SCRIPTDIR/check-binaries/linux.sh
    . "$parts/linux.sh" ;;
  windows)
    # shellcheck source=SCRIPTDIR/check-binaries/windows.sh
    . "$parts/windows.sh" ;;
  windows-arm64)
    # shellcheck source=SCRIPTDIR/check-binaries/windows-arm64.sh
    . "$parts/windows-arm64.sh" ;;
  macos)
    # shellcheck source=SCRIPTDIR/check-binaries/macos.sh
    . "$parts/macos.sh" ;;
  *) usage ;;
esac

# shellcheck source=SCRIPTDIR/lib.sh
. "$here/lib.sh"
# shellcheck source=SCRIPTDIR/check-binaries/common.sh
. "$parts/common.sh"
need cmake cmake cmake
eval "$($cmake -P "$here/../cmake/GritProduct.cmake")"
name=${grit_MODULE_NAME:-}
if [ -z "$name" ]; then
  echo "cmake/GritProduct.cmake gave no module name" >&2
  exit 2
fi
bundle=${2%/}
case "$bundle" in
  *.vst3 | *.lv2 | *.clap) ;;
  *) bundle=$bundle/$name.vst3 ;;
esac
# The plug-in format the platform checks look for: vst3, lv2 or clap.
format=${bundle##*.}

echo "$platform: $bundle"
case "$platform" in
  linux) check_linux x86_64-linux "Advanced Micro Devices X86-64" ;;
  linux-arm64) check_linux aarch64-linux AArch64 ;;
  windows) check_windows ;;
  windows-arm64) check_windows_arm64 ;;
  macos) check_macos "${3:-}" ;;
esac
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
