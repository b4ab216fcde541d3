#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The CLAP plug-in as an outside CLAP host sees it: Debian's Qtractor ships a
# headless scanner, qtractor_plugin_scan, that loads a plug-in file the way
# Qtractor's plug-in manager does (clap_entry, init, the factory, each
# plug-in created, its ports and parameters counted) and prints one line per
# plug-in. It needs no display, sound card or JACK.
#
#   binary   tb_demo_grit.clap exports clap_entry alone and needs libc.so.6
#            alone (tools/check-binaries.sh)
#   scan     the scanner lists one plug-in, and its line holds the product's
#            facts: CLAP|name|1:1 audio|0:0 MIDI|3:0 parameters|flags|path|0
#   damaged  a library without clap_entry (the VST 3 module's binary under
#            the .clap name) and a file that is no library make the scanner
#            list nothing, so the line above is the plug-in's own
# The bit-exact suites of the CLAP plug-in run with the release build's tests
# (tests/clap); the official clap-validator is not run here: its Rust crates
# are not in Debian's archive.
#
# Each stage prints a banner; the script stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

. tools/lib.sh  # banner, check, jobs
fail() { echo "test-clap.sh: $*" >&2; exit 1; }
is_equal() { [ "$1" = "$2" ]; }
all_match() { [[ $2 =~ $1 ]]; }
eval "$(cmake -P cmake/GritProduct.cmake)"

tools/install-deps.sh clap

scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan
[ -x "$scanner" ] || fail "no $scanner: install the Debian package qtractor"

banner "release: the CLAP plug-in"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target tb_demo_grit_clap tb_demo_grit
clap=$PWD/build/release/$grit_MODULE_NAME.clap

banner "binary: exports and libraries"
tools/check-binaries.sh linux "$clap" || fail "$clap: a binary check failed"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# scan FILE: the scanner's lines for one file, asked as Qtractor asks it
# ("CLAP:PATH" on standard input), with no display to reach. A scanner that
# hangs or crashes fails the stage.
scan() {
  printf 'CLAP:%s\n' "$1" |
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen timeout 60 "$scanner" 2>"$scratch/stderr"
}

banner "scan: qtractor_plugin_scan lists the plug-in"
lines=$(scan "$clap") || { cat "$scratch/stderr"; fail "the scanner failed on $clap"; }
echo "$lines"
count=$(printf '%s\n' "$lines" | grep -c . || true)
check scan.one-plug-in "$count line(s)" test "$count" -eq 1
# CLAP|name|audio in:out|MIDI in:out|parameters in:out|flags|path|index|id
IFS='|' read -r kind name audio midi params flags path index id <<<"$lines"
check scan.format "$kind" is_equal "$kind" "CLAP"
check scan.name "$name" is_equal "$name" "$grit_PRODUCT_NAME"
check scan.audio "$audio: one mono port each way" is_equal "$audio" "1:1"
check scan.midi "$midi: no note ports" is_equal "$midi" "0:0"
check scan.parameters "$params: three inputs, no outputs" is_equal "$params" "3:0"
# No GUI flag: the plug-in has no editor. EXT and RT are what Qtractor 0.9
# prints for a plug-in without one that it can run in real time.
check scan.flags "$flags" is_equal "$flags" "EXT,RT"
check scan.path "$path" is_equal "$path" "$clap"
check scan.index "$index: the factory's first plug-in" is_equal "$index" "0"
check scan.id "$id" all_match '^0x[0-9a-f]+$' "$id"

banner "damaged: what is not a plug-in is not listed"
cp "build/release/$grit_MODULE_NAME.vst3/Contents/x86_64-linux/$grit_MODULE_NAME.so" "$scratch/vst3.clap"
printf 'not a library\n' >"$scratch/text.clap"
for file in "$scratch/vst3.clap" "$scratch/text.clap"; do
  out=$(scan "$file") || { cat "$scratch/stderr"; fail "the scanner failed on ${file##*/}"; }
  check "damaged.${file##*/}" "${out:-nothing listed}" is_equal "$out" ""
done

[ "$failures" -eq 0 ] || fail "$failures check(s) failed"
banner "clap stages passed"
