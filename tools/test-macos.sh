#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The macOS module, from Linux: built with clang and ld64.lld, checked from the
# outside, then run. No Mac is involved: the Linux test programs load the
# Mach-O file through the Mach-O loader (macho/), which maps it, binds its
# libSystem imports to this machine's C library and hands the host its
# exports.
#
#   macos         the module (and the unit probe) as built for macOS, both
#                 slices, and the CLAP bundle; their load commands, exports,
#                 imports and code signatures checked (grit-macho, of the
#                 release build)
#   macos x86_64  the behavioural suites of the release build (module, entry,
#                 processor with the golden render, controller) run a second
#                 time with GRIT_TEST_BUNDLE and GRIT_TEST_PROBE naming the
#                 macOS bundle and probe, and the CLAP suite with
#                 GRIT_TEST_CLAP naming the macOS CLAP bundle; grit-host
#                 checks and renders through the macOS module, and its renders
#                 equal the Linux module's byte for byte; memcheck finds no
#                 error or leak in a check
#   macos arm64   with a universal module, the same suites built for aarch64
#                 Linux and run under qemu-aarch64, on the arm64 slice
#
# Each stage prints a banner; the script stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

# GRIT_JOBS bounds the build's jobs on a shared machine (tools/lib.sh).
. tools/lib.sh

tools/install-deps.sh macos linux hardening

# The Linux test programs, grit-host and grit-macho, as the release stage
# builds them.
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

banner "macos: the module, checked from the outside"
cmake --preset macos >/dev/null
cmake --build --preset macos -j "$jobs"
GRIT_MACHO=build/release/macho/grit-macho tools/check-binaries.sh macos build/macos
GRIT_MACHO=build/release/macho/grit-macho tools/check-binaries.sh macos build/macos/tb_demo_grit.clap

mac_bundle=$PWD/build/macos/tb_demo_grit.vst3
mac_clap=$PWD/build/macos/tb_demo_grit.clap
mac_probe=$PWD/build/macos/tests/module/grit_unit_probe.vst3/Contents/MacOS/grit_unit_probe
tests=build/release/tests

# run_suites LABEL [RUNNER...]: the behavioural suites on the macOS bundle;
# the runner (qemu) goes before each program when given.
run_suites() {
  local label=$1
  shift
  banner "macos $label: the behavioural suites through the Mach-O loader"
  local program
  for program in module/grit_module_tests processor/grit_processor_tests \
                 processor/grit_processor_realtime_tests controller/grit_controller_tests; do
    GRIT_TEST_BUNDLE=$mac_bundle suite "$program" "$@" "$tests/$program"
  done
  # The CLAP plug-in against the VST 3 module, both the macOS ones.
  GRIT_TEST_CLAP=$mac_clap GRIT_TEST_BUNDLE=$mac_bundle suite clap/grit_clap_tests "$@" \
    "$tests/clap/grit_clap_tests"
  # Only the entry tests of the unit program load a module: the probe.
  GRIT_TEST_PROBE=$mac_probe suite "module/grit_unit_tests, entry tests" "$@" \
    "$tests/module/grit_unit_tests" --gtest_filter='Entry.*'
}

# suite LABEL COMMAND...: one test program; its summary line, or all it
# printed when it fails.
suite() {
  local label=$1 log
  shift
  log=$(mktemp)
  if "$@" >"$log" 2>&1; then
    printf '%-44s %s\n' "$label" "$(grep -E '^\[  PASSED  \]' "$log" | sed 's/^\[  PASSED  \] //')"
    grep -E '^\[  SKIPPED \] [^0-9]' "$log" | sed 's/^/    /' || true
    rm -f "$log"
  else
    cat "$log"
    rm -f "$log"
    echo "$label failed on the macOS module"
    return 1
  fi
}
run_suites x86_64

banner "macos x86_64: grit-host checks and renders through the macOS module"
host=build/release/grit-host/grit-host
"$host" --bundle "$mac_bundle" check
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Both demos render the Linux build's factory presets: the presets are the
# saved state, the same bytes for every platform's module.
presets=$PWD/build/release/presets
"$host" demo --out "$out/linux" --presets "$presets" >/dev/null
"$host" --bundle "$mac_bundle" demo --out "$out/macos" --presets "$presets" >/dev/null
"$host" --bundle "$mac_bundle" render "$out/linux/0-input.wav" "$out/macos/render.wav" \
  --set "Bit depth=5" --ramp "SR ratio=100:10"
"$host" render "$out/linux/0-input.wav" "$out/linux/render.wav" \
  --set "Bit depth=5" --ramp "SR ratio=100:10"
# The same samples and pictures: WAV files compared by their format and data
# chunks (libsndfile stamps a float file's PEAK chunk with the time). The
# listening page names the bundle it played through, so it is left out.
python3 - "$out/linux" "$out/macos" <<'EOF'
import os, struct, sys
def chunks(path):
    data = open(path, "rb").read()
    found, at = {}, 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        found[tag] = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return found[b"fmt "], found[b"data"]
linux, macos = sys.argv[1], sys.argv[2]
names = sorted(n for n in os.listdir(linux) if n != "index.html")
others = sorted(n for n in os.listdir(macos) if n != "index.html")
if names != others:
    sys.exit(f"different files: {names} and {others}")
for name in names:
    a, b = os.path.join(linux, name), os.path.join(macos, name)
    same = chunks(a) == chunks(b) if name.endswith(".wav") else open(a, "rb").read() == open(b, "rb").read()
    if not same:
        sys.exit(f"{name} differs between the Linux and the macOS module")
print(f"{len(names)} files, the same samples and pictures through both modules")
EOF

banner "macos x86_64: memcheck on grit-host check through the macOS module"
# The loader's mappings and tables, and the module's heap use, leak nothing.
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect,possible \
  --soname-synonyms=somalloc=nouserintercepts --quiet \
  "$host" --bundle "$mac_bundle" check >"$out/memcheck.log" 2>&1 ||
  { cat "$out/memcheck.log"; echo "memcheck failed on the macOS module"; exit 1; }
echo "no error and no leak"

# The arm64 slice of a universal module: the same suites, built for aarch64
# Linux (the linux-arm64-tests preset), run under that build's emulator
# (qemu-aarch64), where the loader picks the arm64 slice, checks its code
# signature page by page and hands vsnprintf Apple's va_list adapted.
lipo=$(command -v llvm-lipo || command -v llvm-lipo-14)
archs=$("$lipo" -archs "$mac_bundle/Contents/MacOS/tb_demo_grit")
if [[ " $archs " == *" arm64 "* ]]; then
  cmake --preset linux-arm64-tests >/dev/null
  cmake --build --preset linux-arm64-tests -j "$jobs"
  # The emulator as the toolchain file puts it before each program.
  cached() { sed -n "s/^$1:[A-Z]*=//p" build/linux-arm64-tests/CMakeCache.txt; }
  tests=build/linux-arm64-tests/tests
  run_suites arm64 "$(cached GRIT_QEMU_AARCH64)" -L "$(cached GRIT_AARCH64_SYSROOT)"
else
  banner "macos arm64: the module has no arm64 slice (slices: $archs)"
fi

banner "macos stages passed"
