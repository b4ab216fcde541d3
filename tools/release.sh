#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Release artefacts: the module for every platform the tree builds, packed the
# way plug-ins are installed, into dist/.
#
#   tools/release.sh                          builds in build/dist/, writes dist/
#   tools/release.sh --out DIR --build DIR    elsewhere (tools/test-release.sh
#                                             makes two releases side by side)
#
# It writes, VERSION being the product's (cmake/GritProduct.cmake):
#
#   tb_demo_grit-VERSION-linux-x86_64.tar.gz    the bundle, the factory presets,
#   tb_demo_grit-VERSION-linux-aarch64.tar.gz   the CLAP plug-in, INSTALL.txt and
#   tb_demo_grit-VERSION-windows-x64.zip        LICENSE.txt, per platform (aarch64
#   tb_demo_grit-VERSION-macos.zip              when the tree has the linux-arm64
#                                               preset); the Linux ones the LV2
#                                               bundle too; the Windows one (and
#                                               installer) arm64-win beside
#                                               x86_64-win
#   tb_demo_grit-VERSION-all-platforms.zip      one merged VST 3 bundle that
#                                               holds every platform's folder
#   tb_demo_grit-VERSION-windows-x64-setup.exe  the Windows installer (NSIS,
#                                               packaging/windows/): VST 3 and CLAP
#   tb-demo-grit-vst3_VERSION_amd64.deb         the bundle in /usr/lib/vst3, the
#   tb-demo-grit-vst3_VERSION_arm64.deb         presets in the system preset folder
#   tb-demo-grit-lv2_VERSION_amd64.deb          the LV2 bundle (its presets inside)
#   tb-demo-grit-lv2_VERSION_arm64.deb          in /usr/lib/lv2, where lilv looks
#   tb-demo-grit-clap_VERSION_amd64.deb         the CLAP plug-in in /usr/lib/clap
#   tb-demo-grit-clap_VERSION_arm64.deb
#   tb_demo_grit-VERSION-web.zip                the playground page (the core as
#                                               WebAssembly) and the Web Audio
#                                               Module, for any static host
#   SHA256SUMS
#
# Its stages, one file each in packaging/release/, sourced here:
#
#   build.sh      building: every platform afresh from the source in a folder
#                 of its own, with the tests and benchmarks left out, and the
#                 checks that the builds agree (one version, one moduleinfo.json)
#   bundles.sh    the bundles as they ship (Linux modules stripped of their
#                 symbol tables, the build id kept), shared by the stages below
#   archives.sh   the .tar.gz and .zip archives
#   windows.sh    the Windows installer
#   debian.sh     the Debian packages
#   web.sh        the web build and its zip
#
# The presets come from the Linux x86-64 build's grit-host and serve every
# platform (the state is the same bytes on all of them).
#
# The output is reproducible: two runs from the same commit give the same
# bytes. SOURCE_DATE_EPOCH is the commit's time, which the MinGW linker takes
# for the DLL's time stamps and which every archive entry gets as its mtime;
# entries are sorted, owners are 0 and modes fixed, gzip stores no name or
# time, xz and the macOS linker run on one thread (both would otherwise give
# bytes that depend on the number of cores), and the compilers map the source
# and build folders away (-ffile-prefix-map), so no path of this machine is
# left in a binary.
#
# GRIT_JOBS or CMAKE_BUILD_PARALLEL_LEVEL, if set, is the number of build
# jobs (default: every core).
# The grit_ variables come from cmake/GritProduct.cmake, through eval.
# shellcheck disable=SC2154
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib.sh  # banner, check, jobs
root=$PWD
eval "$(cmake -P cmake/GritProduct.cmake)"

out=dist
build=build/dist
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: tools/release.sh [--out DIR] [--build DIR]" >&2; exit 2 ;;
  esac
done
mkdir -p "$out" "$build"
out=$(cd "$out" && pwd)
build=$(cd "$build" && pwd)
# Where the artefacts' contents are put together before they are packed.
packing=$build/packing
name=$grit_MODULE_NAME
version=$grit_VERSION
# The Debian source package's name; each binary package adds its format.
deb_name=${name//_/-}
factory_presets=$build/release/presets

# The CMake presets this tree has, in the order the platforms are built.
has_preset() { grep -q "\"name\": \"$1\"" CMakePresets.json; }
cmake_presets=(release windows macos)
has_preset linux-arm64 && cmake_presets+=(linux-arm64)
has_preset windows-arm64 && cmake_presets+=(windows-arm64)

deps=(release windows macos)
has_preset linux-arm64 && deps+=(arm)
has_preset web && deps+=(web)
has_preset windows-arm64 && deps+=(windows-arm64)
tools/install-deps.sh "${deps[@]}"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || {
    echo "release.sh: no git commit to date the release by; set SOURCE_DATE_EPOCH" >&2
    exit 2
  }
fi
export SOURCE_DATE_EPOCH
if [ -n "$(git status --porcelain 2>/dev/null)" ]; then
  echo "release.sh: note: the tree has changes that are not committed; the artefacts are not the commit's"
fi

. packaging/release/build.sh
. packaging/release/bundles.sh
. packaging/release/archives.sh
. packaging/release/windows.sh
. packaging/release/debian.sh
. packaging/release/web.sh

build_presets
has_preset web && build_web
check_builds || { echo "release.sh: a check failed; nothing packed" >&2; exit 1; }

rm -rf "$packing"
rm -f "$out/$name"-*.tar.gz "$out/$name"-*.zip "$out/$name"-*-setup.exe "$out/$deb_name"*.deb \
  "$out/SHA256SUMS"
pack_archives
pack_installer
pack_debian
has_preset web && pack_web

(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum >SHA256SUMS)
banner "release $version (SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH) in $out"
(cd "$out" && ls -l --time-style=+ | tail -n +2 | awk '{printf "  %10s  %s\n", $5, $NF}')
