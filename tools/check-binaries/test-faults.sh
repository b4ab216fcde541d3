#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/check-binaries.sh against damaged copies of the built bundles: each
# copy carries one fault, and the run must fail with exactly the checks that
# fault concerns, no more and no fewer. The faulty modules are small stand-ins
# compiled here (an extra export, a library beside the C one, a SONAME, a
# foreign import), or the built module with bytes or files changed.
#
#   tools/check-binaries/test-faults.sh
#
# Needs the release, linux-arm64, windows, windows-arm64 and macos builds in
# build/ (each platform whose build is missing is skipped and says so), gcc,
# x86_64-w64-mingw32-gcc, and clang, lld and llvm-dlltool for the ARM64 DLLs. Exits non-zero when a fault is missed or blamed on
# the wrong check.
# Export lists travel as space-separated words; the grit_ variables come from
# the eval and $failures from tools/lib.sh.
# shellcheck disable=SC2086,SC2154
set -uo pipefail
export LC_ALL=C
cd "$(dirname "$0")/../.." || exit 2
# shellcheck source=SCRIPTDIR/../lib.sh
. tools/lib.sh
eval "$(cmake -P cmake/GritProduct.cmake)"
name=$grit_MODULE_NAME
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# expect_fail FAULT WANTED PLATFORM BUNDLE [TBD]: check-binaries.sh exits 1
# and the names of its FAIL lines are the words of WANTED.
expect_fail() {
  local fault=$1 wanted=$2 out failed
  shift 2
  out=$(tools/check-binaries.sh "$@" 2>&1)
  local status=$?
  failed=$(echo "$out" | awk '$1 == "FAIL" { print $2 }' | sort | xargs)
  check "fault.$fault" "exit $status, FAIL: ${failed:-none}" \
    test "$status" -eq 1 -a "$failed" = "$(echo "$wanted" | tr ' ' '\n' | sort | xargs)"
}

# copy_bundle FROM: a copy in a fresh folder of the scratch one, named as
# the original; prints its path.
copy_bundle() {
  local folder
  folder=$(mktemp -d "$scratch/copy.XXXXXX")
  cp -r "$1" "$folder/"
  echo "$folder/${1##*/}"
}

# stub FAULT WANTED KIND BODY FLAGS EXPORT...: a stand-in for the module of
# KIND (vst3, lv2, clap or dll) in a copy of its bundle (the CLAP file), built with FLAGS, that
# defines each EXPORT as a function calling strlen (so that the C library is
# needed) and BODY beside them; check-binaries.sh must fail exactly WANTED.
stub() {
  local fault=$1 wanted=$2 kind=$3 body=$4 flags=$5 symbol copy module platform=linux
  shift 5
  {
    echo '#include <string.h>'
    echo "$body"
    for symbol in "$@"; do
      echo "__attribute__((visibility(\"default\"))) unsigned long $symbol(const char *s) { return strlen(s); }"
    done
  } > "$scratch/stub.c"
  case $kind in
    vst3 | lv2 | clap)
      if [ "$kind" = vst3 ]; then
        copy=$(copy_bundle "$linux")
        module=$copy/Contents/x86_64-linux/$name.so
      elif [ "$kind" = clap ]; then
        copy=$(copy_bundle "$clap")
        module=$copy
      else
        copy=$(copy_bundle "$lv2")
        module=$copy/$name.so
      fi
      gcc -shared -fPIC -fvisibility=hidden -o "$module" "$scratch/stub.c" -Wl,--as-needed $flags
      ;;
    dll)
      # A DLL exports what its .def file lists.
      copy=$(copy_bundle "$windows")
      platform=windows
      printf 'EXPORTS\n' > "$scratch/stub.def"
      printf '    %s\n' "$@" >> "$scratch/stub.def"
      x86_64-w64-mingw32-gcc -shared -o "$copy/Contents/x86_64-win/$name.vst3" \
        "$scratch/stub.c" "$scratch/stub.def" $flags
      ;;
  esac
  expect_fail "$fault" "$wanted" "$platform" "$copy"
}

linux=build/release/$name.vst3
lv2=build/release/$name.lv2
windows=build/windows/$name.vst3
clap=build/release/$name.clap
windows_clap=build/windows/$name.clap
mac_clap=build/macos/$name.clap
arm64_module=build/linux-arm64/$name.vst3/Contents/aarch64-linux/$name.so

if [ -d "$linux" ] && [ -d "$lv2" ]; then
  banner "linux: damaged copies of $linux and $lv2"
  vst3_exports="GetPluginFactory ModuleEntry ModuleExit TCharToD"
  stub vst3.extra-export elf.exports vst3 "" "" $vst3_exports GritExtra
  # cbrt from the math library, which the module no longer links (a hidden
  # function's call is enough for --as-needed to keep libm).
  stub vst3.libm elf.needed vst3 '#include <math.h>
double grit_cube(double x) { return cbrt(x); }' -lm $vst3_exports
  stub vst3.libm-exp "elf.needed elf.no-exp-log" vst3 '#include <math.h>
double grit_e(double x) { return exp(x); }' -lm $vst3_exports
  stub vst3.soname elf.no-soname vst3 "" "-Wl,-soname,$name.so" $vst3_exports
  stub lv2.extra-export elf.exports lv2 "" "" lv2_descriptor lv2_extra
  if [ -f "$arm64_module" ]; then
    copy=$(copy_bundle "$linux")
    cp "$arm64_module" "$copy/Contents/x86_64-linux/"
    expect_fail vst3.aarch64-as-x86-64 elf.format linux "$copy"
  fi
  copy=$(copy_bundle "$linux")
  rm -r "$copy/Contents/Resources"
  expect_fail vst3.no-resources layout.resources linux "$copy"
  copy=$(copy_bundle "$lv2")
  rm "$copy/manifest.ttl"
  expect_fail lv2.no-manifest layout.manifest linux "$copy"
else
  echo "no $linux or $lv2: the Linux faults are skipped"
fi

if [ -f "$clap" ]; then
  banner "linux: damaged copies of $clap"
  # clap_entry is a record of data that hosts read, not a function to call.
  stub clap.entry-a-function elf.clap-entry clap "" "" clap_entry
  stub clap.extra-export elf.exports clap \
    '__attribute__((visibility("default"))) const void *clap_entry[5] = {0};' "" GritExtra
  stub clap.libm elf.needed clap '#include <math.h>
__attribute__((visibility("default"))) const void *clap_entry[5] = {0};
double grit_cube(double x) { return cbrt(x); }' -lm
else
  echo "no $clap: the CLAP faults are skipped"
fi

if [ -d "$windows" ]; then
  banner "windows: damaged copies of $windows"
  stub dll.extra-export pe.exports dll "" "" DllMain GetPluginFactory GritExtra
  stub dll.user32 pe.imports dll '#include <windows.h>
BOOL grit_beep(void) { return MessageBeep(0); }' -luser32 DllMain GetPluginFactory
  if [ -d "$linux" ]; then
    copy=$(copy_bundle "$windows")
    cp "$linux/Contents/x86_64-linux/$name.so" "$copy/Contents/x86_64-win/$name.vst3"
    expect_fail dll.elf-as-pe "pe.format pe.dll pe.exports pe.imports" windows "$copy"
  fi
  if [ -f "$windows_clap" ]; then
    # The VST 3 DLL under the CLAP name: a DLL, but not one that exports clap_entry.
    copy=$(copy_bundle "$windows_clap")
    cp "$windows/Contents/x86_64-win/$name.vst3" "$copy"
    expect_fail dll.vst3-as-clap pe.exports windows "$copy"
  fi
else
  echo "no $windows: the Windows faults are skipped"
fi

# arm64_stub FAULT WANTED EXPORTS CFLAGS [DEF...]: a stand-in for the ARM64
# module in a copy of its bundle. It calls every name the real module
# imports, through import libraries made from the module's own definitions
# (cmake/windows-arm64/) and any further DEF given, and is built the way the
# module is (clang, lld, no runtime, DllMain the entry, unwind tables unless
# CFLAGS turn them off); check-binaries.sh must fail exactly WANTED.
windows_arm64=build/windows-arm64/$name.vst3
arm64_stub() {
  local fault=$1 wanted=$2 exports=$3 cflags=$4 copy def libs=()
  shift 4
  copy=$(copy_bundle "$windows_arm64")
  mkdir -p "$scratch/arm64"
  for def in cmake/windows-arm64/kernel32.def cmake/windows-arm64/msvcrt.def "$@"; do
    llvm-dlltool -m arm64 -d "$def" -l "$scratch/arm64/lib$(basename "$def" .def).a"
    libs+=("$scratch/arm64/lib$(basename "$def" .def).a")
  done
  printf 'EXPORTS\n' >"$scratch/arm64/stub.def"
  printf '    %s\n' $exports >>"$scratch/arm64/stub.def"
  cat >"$scratch/arm64/stub.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#ifdef GRIT_BEEP
BOOL grit_beep(void) { return MessageBeep(0); }
#endif
static char text[MAX_PATH];
void *GetPluginFactory(void) {
  HMODULE self = NULL;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCSTR)text, &self);
  GetModuleFileNameA(self, text, MAX_PATH);
  char *copy = malloc(strlen(text) + 1);
  char *zeros = calloc(1, 16);
  if (copy && zeros) {
    memcpy(copy, text, strlen(text) + 1);
    memset(zeros, 1, strlen(copy) & 15);
    sprintf(text, "%s%s", strrchr(copy, '\\') ? copy : "", zeros);
  }
  free(zeros);
  return copy;
}
void *GritExtra(void) { return GetPluginFactory(); }
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance; (void)reason; (void)reserved;
  return TRUE;
}
C
  clang --target=aarch64-w64-windows-gnu --sysroot=/usr/x86_64-w64-mingw32 -fuse-ld=lld \
    -D__USE_MINGW_ANSI_STDIO=0 -O2 -funwind-tables $cflags -shared -nostdlib -Wl,--entry=DllMain \
    -o "$copy/Contents/arm64-win/$name.vst3" "$scratch/arm64/stub.c" "$scratch/arm64/stub.def" "${libs[@]}"
  expect_fail "$fault" "$wanted" windows-arm64 "$copy"
}

if [ -d "$windows_arm64" ]; then
  banner "windows-arm64: damaged copies of $windows_arm64"
  # Each stand-in has one fault; every other check passes on it.
  arm64_stub dll-arm64.extra-export pe.exports "DllMain GetPluginFactory GritExtra" ""
  printf 'LIBRARY user32.dll\nEXPORTS\n    MessageBeep\n' >"$scratch/user32.def"
  arm64_stub dll-arm64.user32 pe.imports "DllMain GetPluginFactory" -DGRIT_BEEP "$scratch/user32.def"
  # Without unwind tables a host's crash handler cannot unwind through it.
  arm64_stub dll-arm64.no-unwind-tables pe.pdata "DllMain GetPluginFactory" \
    "-fno-unwind-tables -fno-asynchronous-unwind-tables"
  if [ -d "$windows" ]; then
    copy=$(copy_bundle "$windows_arm64")
    cp "$windows/Contents/x86_64-win/$name.vst3" "$copy/Contents/arm64-win/$name.vst3"
    expect_fail dll-arm64.x64-as-arm64 "pe.format pe.imports" windows-arm64 "$copy"
  fi
  if [ -d "$linux" ]; then
    copy=$(copy_bundle "$windows_arm64")
    cp "$linux/Contents/x86_64-linux/$name.so" "$copy/Contents/arm64-win/$name.vst3"
    expect_fail dll-arm64.elf-as-pe "pe.format pe.dll pe.exports pe.imports pe.pdata" \
      windows-arm64 "$copy"
  fi
  copy=$(copy_bundle "$windows_arm64")
  rm -r "$copy/Contents/arm64-win"
  expect_fail dll-arm64.no-module layout.module windows-arm64 "$copy"
else
  echo "no $windows_arm64: the Windows ARM64 faults are skipped"
fi

macos=build/macos/$name.vst3
if [ -d "$macos" ]; then
  banner "macos: damaged copies of $macos"
  # One byte of the arm64 slice's code changed: its page no longer matches
  # the hash the linker signed. The universal header gives the slice's
  # offset; a dylib's __TEXT maps from the slice's first byte, so the
  # section's address is its offset in the slice.
  copy=$(copy_bundle "$macos")
  dylib=$copy/Contents/MacOS/$name
  text=$(llvm-objdump --macho --section-headers --arch=arm64 "$dylib" | awk '$2 == "__text" { print $4 }')
  python3 - "$dylib" "$text" <<'PY'
import struct, sys
path, text = sys.argv[1], int(sys.argv[2], 16)
data = bytearray(open(path, "rb").read())
count = struct.unpack(">I", data[4:8])[0]
for i in range(count):
    cpu, _, offset, _, _ = struct.unpack(">iiIII", data[8 + 20 * i:28 + 20 * i])
    if cpu == 0x0100000c:
        data[offset + text] ^= 0xff
open(path, "wb").write(data)
PY
  expect_fail mac.arm64-code-changed macho.arm64.signature macos "$copy"

  copy=$(copy_bundle "$macos")
  sed -i "s|<string>$grit_VERSION</string>|<string>0.0.0</string>|" "$copy/Contents/Info.plist"
  expect_fail mac.plist-version bundle.info-plist macos "$copy"

  # A libSystem stub without strdup: both slices import a name it lacks.
  sed 's/_strdup, //' macho/macos-sdk-shim/usr/lib/libSystem.tbd > "$scratch/libSystem.tbd"
  expect_fail mac.stub-lacks-strdup "macho.x86_64.imports-in-libsystem macho.arm64.imports-in-libsystem" \
    macos "$macos" "$scratch/libSystem.tbd"
  if [ -d "$mac_clap" ]; then
    # The VST 3 bundle's identifier in the CLAP bundle's Info.plist.
    copy=$(copy_bundle "$mac_clap")
    sed -i "s|<string>$grit_CLAP_ID.clap</string>|<string>$grit_BUNDLE_ID_ROOT.$name</string>|" \
      "$copy/Contents/Info.plist"
    expect_fail mac.clap-plist-identifier bundle.info-plist macos "$copy"
    copy=$(copy_bundle "$mac_clap")
    cp "$macos/Contents/MacOS/$name" "$copy/Contents/MacOS/$name"
    expect_fail mac.vst3-binary-as-clap \
      "macho.x86_64.install-name macho.x86_64.exports macho.arm64.install-name macho.arm64.exports" \
      macos "$copy"
  fi
else
  echo "no $macos: the macOS faults are skipped"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures fault(s) not caught as they should be"
  exit 1
fi
echo "every fault failed its own checks"
