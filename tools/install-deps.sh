#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what a stage of the build needs on a fresh Debian 12 machine, and
# only what is missing: a machine that has everything touches no network.
#
#   tools/install-deps.sh demo            what tools/demo.sh needs
#   tools/install-deps.sh linux windows   several stages at once
#   tools/install-deps.sh all             every stage (what tools/test.sh needs)
#
# Everything comes from Debian's own archive (bookworm and bookworm-security),
# the build tools too (CMake, g++, make, pkg-config, git): a machine with only
# git and sudo is enough. The arm stage also adds Debian's arm64 architecture
# and unpacks two arm64 packages under /usr/local/aarch64-linux-gnu, and the
# windows-arm64 stage unpacks Debian's arm64 wine under /usr/local/aarch64-wine
# (see their part below); `all` installs Chromium, wine and clang among the rest. Runs as
# root, or through sudo otherwise.
set -euo pipefail

# What every stage that compiles needs; the demo builds no tests, so GoogleTest
# and Google Benchmark come with the stages that build them.
build_tools="cmake g++ make pkg-config git"
test_libraries="libgtest-dev libbenchmark-dev"

# Node and npm from Debian, when the machine has no node of its own (one from
# another source brings its own npm, which Debian's npm package would clash
# with).
node_packages() { command -v node >/dev/null 2>&1 || echo "nodejs npm"; }

# The packages of each stage. A stage lists everything it needs by itself,
# so that any one of them works alone on a fresh machine.
stage_packages() {
  case "$1" in
    demo)      echo "$build_tools libsndfile1-dev lv2-dev liblilv-dev" ;;  # grit-host reads and writes audio, opens LV2 bundles through lilv; LV2 headers
    linux)     echo "$build_tools $test_libraries libsndfile1-dev libmpfr-dev python3 lv2-dev liblilv-dev" ;;  # the suites, MPFR for the math tests, LV2 headers and lilv
    windows)   echo "$build_tools googletest g++-mingw-w64-x86-64 wine64" ;;  # the Windows module; wine runs its tests (built from googletest's sources)
    macos)     echo "$build_tools $test_libraries libsndfile1-dev lv2-dev liblilv-dev clang lld llvm clang-22 lld-22" ;;  # the macOS module, its checks, the loader's fixtures (lld 22: chained fixups); the Linux test programs it runs them in
    arm)       echo "$build_tools g++-aarch64-linux-gnu qemu-user googletest lv2-dev" ;;  # the aarch64 modules; qemu runs their tests
    windows-arm64) echo "$build_tools clang lld llvm mingw-w64-x86-64-dev qemu-user libc6-arm64-cross" ;;  # the ARM64 DLL (clang, lld, llvm-dlltool, the MinGW headers); its test host under the arm64 wine (unpacked below) in qemu
    hardening) echo "$build_tools $test_libraries libsndfile1-dev lv2-dev liblilv-dev clang-22 libclang-rt-22-dev libclang-rt-14-dev valgrind python3" ;;  # rtsan, fuzzers, sanitizers
    lv2)       echo "$build_tools $test_libraries libsndfile1-dev lv2-dev sordi lilv-utils liblilv-dev" ;;  # tools/test-lv2.sh: lv2_validate, lv2ls, lv2info, lv2apply, the lilv test host
    clap)      echo "$build_tools qtractor" ;;                 # tools/test-clap.sh: Qtractor's headless plug-in scanner
    browser)   echo "chromium python3" ;;                      # the listening page, loaded in a real browser
    web)       echo "$build_tools clang-14 lld-14 wasi-libc libclang-rt-14-dev-wasm32 chromium $(node_packages)" ;;  # the core as WebAssembly (tools/test-web.sh): clang 14 and lld, wasi-libc, the wasm32 builtins; node and npm for the page and its tests, Chromium to run them
    release)   echo "$build_tools libsndfile1-dev lv2-dev liblilv-dev zip unzip binutils python3 dpkg-dev nsis lintian lilv-utils qtractor" ;;  # tools/release.sh (grit-host links lilv; the installer: nsis) and its checks (lintian; lv2ls, lv2info and lv2apply: lilv-utils; the CLAP scanner: qtractor)
    *) echo "install-deps.sh: unknown stage '$1' (demo linux windows macos arm windows-arm64 lv2 clap hardening browser release web all)" >&2
       return 2 ;;
  esac
}
all_stages="demo linux windows macos arm windows-arm64 lv2 clap hardening browser release web"

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(all)
wanted=()
for s in "${stages[@]}"; do
  if [ "$s" = all ]; then
    for t in $all_stages; do wanted+=($(stage_packages "$t")); done
  else
    list=$(stage_packages "$s")
    wanted+=($list)
  fi
done

missing=()
for p in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

# Google Benchmark and liblilv for aarch64, for the benchmark program and the
# lilv test host of the aarch64 test build. Debian has them as arm64 packages
# only, and installing those beside the machine's own libraries would ask for
# an arm64 libc of exactly the machine's libc version (and so an upgrade of
# the machine's own). Their packages are unpacked under
# /usr/local/aarch64-linux-gnu instead, where cmake/toolchains/linux-aarch64.cmake
# looks; the C and C++ libraries they need come from the cross packages'
# sysroot. Each set is unpacked when its marker file is missing.
arm_root=/usr/local/aarch64-linux-gnu
arm_unpack() {  # [arm_unpack_root=FOLDER] arm_unpack MARKER PACKAGE...
  local marker=$1 debs deb root=${arm_unpack_root:-$arm_root}
  shift
  [ -f "$root/$marker" ] && return
  echo "Unpacking $* for aarch64 under $root"
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  fi
  debs=$(mktemp -d)
  # Into a folder of this user's: apt's own download user could not write there.
  (cd "$debs" && apt-get download -q -o APT::Sandbox::User="$(id -un)" $(printf '%s:arm64 ' "$@"))
  for deb in "$debs"/*.deb; do $sudo dpkg-deb -x "$deb" "$root"; done
  rm -rf "$debs"
}
if [[ " ${stages[*]} " == *" arm "* || " ${stages[*]} " == *" all "* ]]; then
  arm_unpack usr/lib/aarch64-linux-gnu/cmake/benchmark/benchmarkConfig.cmake \
    libbenchmark-dev libbenchmark1debian
  arm_unpack usr/include/lilv-0/lilv/lilv.h \
    liblilv-dev liblilv-0-0 libserd-0-0 libsord-0-0 libsratom-0-0
fi
# Debian's arm64 wine, for the Windows ARM64 test host (tools/wine-arm64-run.sh
# runs it under qemu). Installing wine64:arm64 would replace the machine's
# amd64 wine, which the Windows x64 tests need, so its packages (and the two
# arm64 libraries it links beyond the cross sysroot's) are only unpacked, into
# a folder of their own. wine starts its server and every further process by
# running a file of its own folder, which this machine cannot run without
# qemu in front: two small launchers in the unpacked folder put it there.
# wine64-preloader is the file wine runs a new process through when there is
# one (with WINELOADERNOEXEC set, the loader it starts runs no preloader
# itself); wineserver, Debian's script naming the machine's own
# /usr/lib/wine/wineserver64, is replaced by one that starts the folder's.
wine_root=/usr/local/aarch64-wine
if [[ " ${stages[*]} " == *" windows-arm64 "* || " ${stages[*]} " == *" all "* ]]; then
  arm_unpack_root=$wine_root arm_unpack usr/lib/wine/wine64 \
    libwine wine64 libunwind8 liblzma5
  launchers=$wine_root/usr/lib/wine
  if ! grep -qs qemu-aarch64 "$launchers/wine64-preloader" "$launchers/wineserver"; then
    echo "Writing the qemu launchers of the arm64 wine in $launchers"
    printf '#!/bin/sh\n# qemu runs the arm64 wine loader (tools/install-deps.sh).\nexec qemu-aarch64 "$@"\n' |
      $sudo tee "$launchers/wine64-preloader" >/dev/null
    printf '#!/bin/sh\n# qemu runs the arm64 wine server (tools/install-deps.sh).\nexec qemu-aarch64 "$(dirname "$0")/wineserver64" -p0 "$@"\n' |
      $sudo tee "$launchers/wineserver" >/dev/null
    $sudo chmod 755 "$launchers/wine64-preloader" "$launchers/wineserver"
  fi
fi
