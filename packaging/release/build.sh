# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# shellcheck disable=SC2154
# The building stage of tools/release.sh, which sources this file:
#
#   build_presets   every CMake preset in $cmake_presets built afresh in
#                   $build/PRESET, the tests and benchmarks left out
#   check_builds    the builds agree with the product's version and with
#                   each other's moduleinfo.json, and CHANGELOG.md's newest
#                   version is the product's (a check each, from
#                   tools/lib.sh); returns non-zero when one fails
#
# It reads root, build, name, version and cmake_presets from release.sh, and
# debian_changelog from debian.sh.

build_presets() {
  local preset dir host options maps link
  for preset in "${cmake_presets[@]}"; do
    dir=$build/$preset
    banner "building $preset in $dir"
    rm -rf "$dir"
    # The Linux x86-64 build also makes grit-host, the presets and
    # moduleinfo.json.
    host=OFF
    [ "$preset" = release ] && host=ON
    options=(-DGRIT_BUILD_TESTS=OFF -DGRIT_BUILD_BENCHMARKS=OFF -DGRIT_BUILD_HOST="$host")
    # CFLAGS, CXXFLAGS and LDFLAGS join the toolchain's own flags on a first
    # configure.
    maps="-ffile-prefix-map=$root/=./ -ffile-prefix-map=$dir/=build/"
    # ld64.lld hashes the output in one piece per thread for its LC_UUID, so
    # the UUID would follow the machine's number of cores; one thread fixes it.
    link=""
    [ "$preset" = macos ] && link="-Wl,--threads=1"
    CFLAGS="$maps" CXXFLAGS="$maps" LDFLAGS="$link" cmake --preset "$preset" -B "$dir" \
      "${options[@]}" >/dev/null
    cmake --build "$dir" -j "$jobs" >/dev/null
  done
}

# The value of one key of a moduleinfo.json.
moduleinfo_value() {  # moduleinfo_value FILE KEY
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"
}

check_builds() {
  banner "checking the builds"
  local before=$failures preset
  local moduleinfo=$build/release/$name.vst3/Contents/Resources/moduleinfo.json
  check release.module-version "the module says $(moduleinfo_value "$moduleinfo" Version)" \
    test "$(moduleinfo_value "$moduleinfo" Version)" = "$version"
  # The packages' changelog, made from CHANGELOG.md, needs an entry for the
  # release: a section of this version at its top.
  local changelog
  changelog=$(debian_changelog | dpkg-parsechangelog -l- -S Version)
  check release.changelog "CHANGELOG.md's newest version is $changelog" \
    test "$changelog" = "$version"
  for preset in "${cmake_presets[@]}"; do
    check release.moduleinfo "$preset: the Linux x86-64 build's moduleinfo.json" \
      cmp -s "$build/$preset/$name.vst3/Contents/Resources/moduleinfo.json" "$moduleinfo"
  done
  [ "$failures" -eq "$before" ]
}
