#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What Ardour does with the mono plug-in on a mono and on a stereo track,
# asked of Ardour itself: its headless Lua session (ardour7-lua, the dummy
# audio backend) makes a session in a scratch folder, adds a track of one and
# of two channels, with strict I/O off and on, puts the built VST 3 plug-in on
# each and prints what the plug-in insert reports: how many instances of the
# plug-in it runs, the insert's channels in and out, the plug-in's own.
# By hand, not part of tools/test.sh (Ardour is large); the README's account
# of stereo tracks is this script's output.
#
#   tools/ardour-stereo.sh [BUNDLE]     build/release/tb_demo_grit.vst3 by default
#
# Needs Debian's ardour (apt-get install ardour). The bundle is copied into
# the scratch home's ~/.vst3 and scanned there by Ardour's own scanner, so
# nothing of the user's Ardour set-up is read or changed.
set -euo pipefail
cd "$(dirname "$0")/.."

bundle=${1:-build/release/tb_demo_grit.vst3}
lua=$(command -v ardour7-lua || true)
libs=/usr/lib/ardour7
if [ -z "$lua" ] || [ ! -x "$libs/ardour-vst3-scanner" ]; then
  echo "ardour-stereo: Ardour 7 is not installed (apt-get install ardour)" >&2
  exit 2
fi
if [ ! -d "$bundle/Contents" ]; then
  echo "ardour-stereo: $bundle: no VST 3 bundle (cmake --build --preset release builds it)" >&2
  exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ardour-stereo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home/.vst3"
cp -r "$bundle" "$scratch/home/.vst3/"
# A first session makes Ardour's plug-in records (a session start alone does
# not); the scanner then adds the bundle to them, as Ardour's own scan does.
printf '%s\n' 'AudioEngine:set_backend("None (Dummy)", "", "")' \
  "create_session(\"$scratch/first\", \"first\", 48000)" 'close_session()' > "$scratch/start.lua"
HOME=$scratch/home "$lua" "$scratch/start.lua" >/dev/null 2>&1
HOME=$scratch/home LD_LIBRARY_PATH=$libs "$libs/ardour-vst3-scanner" -q -f \
  "$scratch/home/.vst3/$(basename "$bundle")"

cat > "$scratch/probe.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("$scratch/session", "stereo", 48000)
assert(s, "no session")
for _, strict in ipairs({false, true}) do
  for _, channels in ipairs({1, 2}) do
    local t = s:new_audio_track(channels, channels, nil, 1, "track",
      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
    t:set_strict_io(strict)
    local plugin = ARDOUR.LuaAPI.new_plugin(s, "Tamberlyne bitcrusher example",
      ARDOUR.PluginType.VST3, "")
    assert(not plugin:isnil(), "Ardour does not list the plug-in")
    assert(t:add_processor_by_index(plugin, 0, nil, true), "the plug-in does not go on the track")
    local insert = plugin:to_insert()
    print(string.format("%d-channel track, strict I/O %-3s: %d instance(s); insert %d in, %d out; plug-in %d in, %d out",
      channels, strict and "on" or "off", insert:get_count(),
      insert:input_streams():n_audio(), insert:output_streams():n_audio(),
      insert:natural_input_streams():n_audio(), insert:natural_output_streams():n_audio()))
  end
end
close_session()
LUA
echo "$("$lua" --version 2>/dev/null | head -1)"
HOME=$scratch/home "$lua" "$scratch/probe.lua" 2>&1 | grep -E -- "-channel track|Error"
