# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# shellcheck disable=SC2154
# What every packing stage of tools/release.sh shares (release.sh sources
# this file):
#
#   shipped_bundle PRESET [FORMAT]   the bundle as it ships (below)
#   normalise FOLDER                 fixed modes and times throughout FOLDER
#
# It reads build, packing, name and SOURCE_DATE_EPOCH from release.sh.

# The bundle that PRESET built (FORMAT vst3 by default, lv2, or clap: on
# Linux and Windows one file, on macOS a bundle) as it ships, copied once
# into $packing/bundles with its Linux module stripped of the symbol tables,
# as Debian strips its own; every artefact of a platform then
# holds the same module. The build id note stays (debuggers find the symbols
# by it), and strip rewrites nothing else, so the bytes stay reproducible.
shipped_bundle() {
  local preset=$1 format=${2:-vst3}
  local shipped=$packing/bundles/$preset/$name.$format
  if [ ! -e "$shipped" ]; then
    mkdir -p "$(dirname "$shipped")"
    cp -R "$build/$preset/$name.$format" "$shipped"
    local strip=""
    case "$preset" in
      release) strip="strip" ;;
      linux-arm64) strip=aarch64-linux-gnu-strip ;;
    esac
    if [ -n "$strip" ]; then
      find "$shipped" \( -name '*.so' -o -name '*.clap' \) -type f -exec \
        "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note {} +
    fi
  fi
  echo "$shipped"
}

# Only the contents make an artefact's bytes: the modes and times are fixed.
normalise() {
  chmod -R u+rwX,go+rX,go-w "$1"
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}
