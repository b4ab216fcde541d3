#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The LV2 plug-in as LV2's own tools and a real LV2 host see it, on the
# release build (and the aarch64 builds' binaries, when they were built).
#
#   binary     tb_demo_grit.so exports lv2_descriptor alone and needs libc.so.6
#              alone (tools/check-binaries.sh), for x86-64 and for each
#              aarch64 build found
#   validate   lv2_validate: the bundle's Turtle against the LV2 schemas, no
#              error and no warning
#   discover   lv2ls and lv2info find the bundle on LV2_PATH and show its
#              class, its five ports and its eight presets
#   presets    every LV2 preset holds the state of the .vstpreset of its name
#   render     lv2apply (a real LV2 host, one sample per run) renders a file
#              through the plug-in at several settings, bit for bit as
#              grit-host renders it through the VST 3 module
# The lilv test host and the bit-exact suites run with the release build's
# tests (tests/lv2); this script builds that preset and runs them too.
#
# Each stage prints a banner; the script stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

. tools/lib.sh  # banner, jobs
fail() { echo "test-lv2.sh: $*" >&2; exit 1; }
eval "$(cmake -P cmake/GritProduct.cmake)"

tools/install-deps.sh linux lv2

banner "release: build, and the LV2 suites"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs" -R '^(Lv2|Lilv)'

build=build/release
bundle=$build/$grit_MODULE_NAME.lv2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

banner "binary: exports and libraries"
tools/check-binaries.sh linux "$bundle" || fail "$bundle: a binary check failed"
for arm in build/linux-arm64 build/linux-arm64-tests; do
  [ -f "$arm/$grit_MODULE_NAME.lv2/$grit_MODULE_NAME.so" ] || continue
  tools/check-binaries.sh linux-arm64 "$arm/$grit_MODULE_NAME.lv2" || fail "$arm: a binary check failed"
  # An aarch64 build's Turtle is written by the aarch64 generator under qemu:
  # it must be the same text.
  for ttl in "$bundle"/*.ttl; do
    cmp -s "$ttl" "$arm/$grit_MODULE_NAME.lv2/${ttl##*/}" || fail "$arm: ${ttl##*/} differs from x86-64's"
  done
done

banner "validate: lv2_validate"
report=$(lv2_validate "$bundle"/*.ttl 2>&1) || { echo "$report"; fail "lv2_validate failed"; }
echo "$report" | grep -v '^Skipping file' || true
echo "$report" | grep -q "Found 0 errors" || fail "lv2_validate found errors"
! echo "$report" | grep -qi "warning" || fail "lv2_validate warned"

banner "discover: lv2ls and lv2info on LV2_PATH"
# A folder with the bundle alone, then the system's (for LV2's own classes).
mkdir "$scratch/lv2"
ln -s "$(realpath "$bundle")" "$scratch/lv2/"
export LV2_PATH=$scratch/lv2:/usr/lib/lv2
lv2ls | grep -qx "$grit_LV2_URI" || fail "lv2ls does not list $grit_LV2_URI"
info=$(lv2info "$grit_LV2_URI")
echo "$info" | sed -n '1,12p'
expect() { echo "$info" | grep -qE "$1" || fail "lv2info shows no \"$1\""; }
expect "Name: +$grit_PRODUCT_NAME\$"
expect "Class: +Distortion"
expect "Author: +$grit_VENDOR\$"
for symbol in audio_in audio_out sample_rate_ratio bit_depth gate; do expect "Symbol: +$symbol\$"; done
ports=$(echo "$info" | grep -c '^[[:space:]]*Port [0-9]*:')
[ "$ports" = 5 ] || fail "lv2info shows $ports ports"
ranges=$(echo "$info" | awk '/Symbol:/ {s=$2} /Minimum:|Maximum:|Default:/ {printf "%s %s %s\n", s, $1, $2}' | xargs)
[ "$ranges" = "sample_rate_ratio Minimum: 1.000000 sample_rate_ratio Maximum: 100.000000 sample_rate_ratio Default: 100.000000 bit_depth Minimum: 1.000000 bit_depth Maximum: 16.000000 bit_depth Default: 16.000000 gate Minimum: 0.000000 gate Maximum: 1.000000 gate Default: 0.000000" ] ||
  fail "lv2info ranges: $ranges"
expect "port-props#logarithmic"
expect "lv2core#integer"
# The preset labels: the lines after "Presets:" up to the first port.
presets=$(echo "$info" | awk '/Presets:/ {on = 1; next} /Port 0:/ {on = 0} on && NF {n++} END {print n + 0}')
[ "$presets" = "$(grep -cvE '^[[:space:]]*(#.*)?$' presets/factory-presets.txt)" ] ||
  fail "lv2info shows $presets presets"
echo "lv2info: 5 ports with the table's symbols and ranges, $presets presets"

banner "presets: the LV2 presets hold the .vstpreset files' states"
# Each LV2 preset's port values, as the 32-bit floats a state holds, in table
# order (sordi turns the Turtle into plain triples), beside the state bytes
# grit-host shows for the .vstpreset of the same label.
sordi -o ntriples "$bundle/presets.ttl" > "$scratch/presets.nt"
lv2_states=$(python3 - "$scratch/presets.nt" <<'PY'
import re, struct, sys
triple = re.compile(r'^(\S+) <([^>]*)> (.*) \.$')
label, ports, symbol, value = {}, {}, {}, {}
for line in open(sys.argv[1]):
    m = triple.match(line.strip())
    if not m: continue
    s, p, o = m.groups()
    if p.endswith('rdf-schema#label'): label[s] = o.split('"')[1]
    elif p.endswith('lv2core#port'): ports.setdefault(s, []).append(o)
    elif p.endswith('lv2core#symbol'): symbol[s] = o.split('"')[1]
    elif p.endswith('presets#value'): value[s] = float(o.split('"')[1])
order = ['sample_rate_ratio', 'bit_depth', 'gate']
for s in sorted(label, key=label.get):
    v = {symbol[b]: value[b] for b in ports[s]}
    print(label[s] + '|' + '  '.join(' '.join('%02X' % c for c in struct.pack('<f', v[k])) for k in order))
PY
)
while IFS='|' read -r name bytes; do
  shown=$($build/grit-host/grit-host preset show "$build/presets/$name.vstpreset" | sed -n 's/^ *state *//p')
  [ "$shown" = "$bytes" ] || fail "preset \"$name\": LV2 $bytes, .vstpreset $shown"
  echo "$name: $bytes"
done <<< "$lv2_states"

banner "render: lv2apply against the VST 3 module"
# A mono 32-bit float test file: a sweep with noise, loud enough to clip.
tools/wav_data.py write "$scratch/in.wav" sweep
samples() { tools/wav_data.py data "$1"; }  # the data chunk's bytes, in hex
plain=$(samples "$scratch/in.wav")
# ratio bits gate, as plain values both hosts are given
while read -r ratio bits gate; do
  lv2apply -i "$scratch/in.wav" -o "$scratch/lv2.wav" \
    -c sample_rate_ratio "$ratio" -c bit_depth "$bits" -c gate "$gate" "$grit_LV2_URI" >/dev/null
  $build/grit-host/grit-host render "$scratch/in.wav" "$scratch/vst3.wav" \
    --set "Sample rate ratio=$ratio" --set "Bit depth=$bits" --set "Gate=$gate" >/dev/null
  a=$(samples "$scratch/lv2.wav")
  b=$(samples "$scratch/vst3.wav")
  [ -n "$a" ] && [ "$a" = "$b" ] || fail "lv2apply at $ratio % $bits bits gate $gate differs from the VST 3 module"
  # Every setting quantises (16 bits too), so an unchanged file means the
  # plug-in never ran.
  [ "$a" != "$plain" ] || fail "lv2apply at $ratio % $bits bits gate $gate left the signal as it was"
  echo "lv2apply = VST 3 module at $ratio % $bits bits gate $gate ($(( ${#a} / 8 )) samples)"
done <<'SETTINGS'
100 16 0
1 8 0.1
55 12 0
25 6 0.05
3 2 0.5
SETTINGS

banner "lv2 stages passed"
