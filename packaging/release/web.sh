# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# shellcheck disable=SC2154
# The web stage of tools/release.sh, which sources this file:
#
#   build_web   the web preset (the core as WebAssembly, the playground page
#               and the Web Audio Module) built afresh in $build/web, after
#               `npm ci` in web/ installs the WAM SDK that package-lock.json
#               pins (it is vendored into the page)
#   pack_web    NAME-VERSION-web.zip: one folder with the page, ready for any
#               static host or to open from the file system, README.txt and
#               LICENSE.txt
#
# It reads root, build, out, packing, name, version and jobs from release.sh,
# and zip_up (archives.sh) and normalise (bundles.sh).

build_web() {
  local dir=$build/web
  banner "building web in $dir"
  rm -rf "$dir"
  (cd web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cmake --preset web -B "$dir" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
}

web_readme() {
  cat <<TEXT
$name $version for the browser: the plug-in "$grit_PRODUCT_NAME" by $grit_VENDOR,
its signal code compiled to WebAssembly.

index.html is the playground: open it from a web server or straight from the
file system (tested in Chromium), choose or drop a sound file or play the test
signal, move the controls while it plays, and download the result, a 32-bit
float WAV whose samples equal the VST 3 and LV2 modules' render of the same
WAV file. The address holds the settings (?ratio=25&bits=8&gate=0.0625).
With &input=FILE.wav&render=1 (a path relative to the page, read from a
server; from the file system only the test signal) the page renders offline
and writes the SHA-256 of the output's 32-bit float little-endian samples
into the element with id "result". The page loads nothing from the network.

wam/ holds the same processor as a Web Audio Module 2 plug-in: a WAM host
imports wam/index.js (served over http or https). Its parameters are
sample_rate_ratio (1 to 100 %), bit_depth (1 to 16) and gate (0 to 1), plain
values. wam/sdk/ is the WAM SDK (@webaudiomodules/sdk $(node -p "require('./web/node_modules/@webaudiomodules/sdk/package.json').version"), MIT).

The plug-in is free software under the MIT licence (LICENSE.txt).
Bugs and questions: $grit_VENDOR_EMAIL
TEXT
}

pack_web() {
  banner "web"
  local top=$packing/web/$name-$version-web
  mkdir -p "$top"
  cp -R "$build/web/web/site/." "$top/"
  web_readme >"$top/README.txt"
  cp LICENSE "$top/LICENSE.txt"
  zip_up "$top" "$out/$name-$version-web.zip"
}
