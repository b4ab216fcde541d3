#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine.
# The image already has g++ 12, CMake, GoogleTest and Google Benchmark; this
# adds the rest from Debian's own archive (bookworm and bookworm-security).
set -euo pipefail

packages=(
  libsndfile1-dev          # the host tool reads and writes audio files
  g++-mingw-w64-x86-64     # the Windows x64 module
  wine64                   # runs the Windows tests
  clang lld llvm           # the macOS x86_64 module and its checks
  clang-22 libclang-rt-22-dev  # RealtimeSanitizer, libFuzzer (bookworm-security)
  libclang-rt-14-dev       # sanitizer runtimes for clang 14
  python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
