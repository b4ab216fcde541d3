#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Leak check: the host tool's `check` and a render, through the VST 3 bundle,
# the CLAP plug-in and the LV2 bundle, each run under valgrind's memcheck, must report
# no error and no leak (definite, indirect or possible).
#
#   tools/valgrind.sh [BUILD_DIR]      (default build/release, built already)
#
# The runs load the bundles of that build the way hosts do, so the module's
# entry and exit, its objects and their releases (and lilv's loading of the
# LV2 bundle) are all inside the check.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
bundle=$build/tb_demo_grit.vst3
host=$build/grit-host/grit-host

# keep-debuginfo names the module's frames in a report made after it was
# unloaded. The heap check's second process (a grit-host with its heap
# watcher preloaded) runs outside memcheck, which does not follow children.
memcheck=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
          --show-leak-kinds=definite,indirect,possible
          --errors-for-leak-kinds=definite,indirect,possible
          --keep-debuginfo=yes --track-origins=yes --num-callers=30 --quiet)

# memcheck's own verdict is status 99; any other failure is the program's.
run() {
  local name=$1
  shift
  printf -- '--- %s\n' "$name"
  local status=0
  "${memcheck[@]}" "$@" >"$work/$name.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/$name.log"
    if [ "$status" -eq 99 ]; then
      echo "valgrind: memcheck reported errors or leaks in $name"
    else
      echo "valgrind: $name failed with status $status"
    fi
    return 1
  fi
  echo "no error, no leak"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -x "$host" ]; then
  echo "valgrind: no $host (build $build first)"
  exit 1
fi

# Half a second of stereo: a tone on one channel, a chirp on the other.
python3 - "$work/in.wav" <<'EOF'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
  w.setnchannels(2)
  w.setsampwidth(2)
  w.setframerate(48000)
  w.writeframes(b"".join(
      struct.pack("<hh", int(20000 * math.sin(2 * math.pi * 440 * i / 48000)),
                  int(12000 * math.sin(2 * math.pi * 97 * i / 48000 + i * i * 1e-7)))
      for i in range(24000)))
EOF
run grit-host-check "$host" --bundle "$bundle" check
# An odd block size, a fixed setting and a ramp, so that every block
# carries queued changes.
run grit-host-render "$host" --bundle "$bundle" render "$work/in.wav" "$work/out.wav" \
  --set "Bit depth=6" --set "Sample rate ratio=25" --ramp "Gate=0:0.2" --block-size 333
# The same through the CLAP plug-in, which grit-host loads through clap_entry.
clap_file=$build/tb_demo_grit.clap
if [ -f "$clap_file" ]; then
  run grit-host-clap-check "$host" --bundle "$clap_file" check
  run grit-host-clap-render "$host" --bundle "$clap_file" render "$work/in.wav" "$work/out-clap.wav" \
    --set "Bit depth=6" --set "Sample rate ratio=25" --ramp "Gate=0:0.2" --block-size 333
fi
# The same through the LV2 plug-in, which grit-host opens through lilv.
lv2_bundle=$build/tb_demo_grit.lv2
if [ -d "$lv2_bundle" ]; then
  run grit-host-lv2-check "$host" --bundle "$lv2_bundle" check
  run grit-host-lv2-render "$host" --bundle "$lv2_bundle" render "$work/in.wav" "$work/out-lv2.wav" \
    --set "Bit depth=6" --set "Sample rate ratio=25" --ramp "Gate=0:0.2" --block-size 333
fi
