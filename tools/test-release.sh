#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release artefacts, checked the way users and hosts meet them (the
# release stage of tools/test.sh):
#
#   reproducible  tools/release.sh twice from this commit, in two build folders
#                 of different names, into two dist folders: the same files,
#                 byte for byte
#   licence lines every source file of the commit carries its SPDX line
#   no paths      no path of this machine (the tree, its build folders, the
#                 temporary folder, the home folder) in any shipped file
#   archives      each one unpacked holds exactly the expected tree (the
#                 licence beside INSTALL.txt); its bundle passes
#                 tools/check-binaries.sh for every platform it holds (the
#                 macOS one its Info.plist too; the Windows one both Windows
#                 modules) and carries the Linux build's
#                 moduleinfo.json, a Linux x86-64 one passes grit-host check,
#                 a Linux one holds its platform's LV2 bundle and says it goes
#                 into ~/.lv2/, and the macOS notes say what is signed and how
#                 to clear the quarantine; a single platform's archive holds
#                 its CLAP plug-in, which passes tools/check-binaries.sh, and
#                 a Linux x86-64 one renders through it (grit-clap-render)
#                 exactly as its VST 3 bundle renders through grit-host
#   packages      each .deb (one per plug-in format) has the control fields it
#                 should and lintian finds no error and no warning in it; its
#                 copyright file holds the licence, its changelog the version;
#                 its module is stripped and keeps the build's build id, and
#                 its bundle is the platform archive's;
#                 unpacked with dpkg -x into a scratch root it puts the bundle
#                 and the presets where hosts look; the installed amd64 bundle
#                 passes grit-host check and every installed preset loads
#                 (grit-host preset show); dpkg, in a scratch root of its own,
#                 installs the package over one of the old name tb-demo-grit,
#                 which it removes, and removes it again without a trace;
#                 dpkg installs the LV2 package into a scratch root, where
#                 lv2ls (LV2_PATH=ROOT/usr/lib/lv2) finds the plug-in and
#                 lv2info shows its five ports, an amd64 one renders through
#                 lv2apply exactly as the installed VST 3 module renders
#                 through grit-host for the same values, and dpkg removes it
#                 without a trace; dpkg installs the CLAP package into a
#                 scratch root, where its file passes the binary checks, an
#                 amd64 one is listed by Qtractor's scanner and renders
#                 through grit-clap-render exactly as the installed VST 3
#                 module does, and dpkg removes it without a trace
#   install       cmake --install with no prefix puts the CLAP plug-in into
#                 ~/.clap of the user who runs it
#   installer     the Windows installer is a 64-bit program; in a fresh wine
#                 prefix it installs silently over an older version of itself
#                 (which it removes: a preset only the older one had is gone),
#                 puts the bundle and the presets where Windows hosts look and
#                 its entry into Apps and Features, and the CLAP plug-in into
#                 %CommonProgramFiles%\CLAP; the Windows tests
#                 (tests/windows) pass on the installed bundle, the CLAP
#                 suite (tests/clap) on the installed CLAP plug-in, and the
#                 ARM64 test host (tests/windows-arm64, under arm64 wine in
#                 qemu) on its ARM64 module; a silent
#                 uninstall keeps a preset of the user's in the factory folder
#                 and otherwise leaves the prefix's files and that entry as
#                 they were before; with processes holding the installed
#                 module and CLAP plug-in (tests/windows/hold_module.c), the
#                 uninstaller keeps the plug-in and its entry when the module
#                 cannot be moved aside, and otherwise removes the rest at
#                 once and both files at the next restart, leaving nothing
#                 behind
#   web           the web zip unpacked holds exactly the expected tree, no
#                 machine path and the licence; its page, opened from the file
#                 system in headless Chromium, renders the test signal at 25 %
#                 and 8 bits to the samples grit-host renders from the demo's
#                 input (web/tests/page-result.mjs)
#   sums          SHA256SUMS lists every artefact, and sha256sum -c agrees
#
# Each check prints PASS or FAIL and what it found; the exit status is
# non-zero when one fails. Everything goes to build/release-check/.
# The grit_ variables come from cmake/GritProduct.cmake, through eval.
# shellcheck disable=SC2154
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
eval "$(cmake -P cmake/GritProduct.cmake)"

work=$PWD/build/release-check
rm -rf "$work"
mkdir -p "$work"
name=$grit_MODULE_NAME
deb_name=${name//_/-}
preset_folder="usr/share/vst3/presets/$grit_VENDOR/$grit_PRODUCT_NAME"
# The plug-in formats that have a Debian package of their own.
deb_formats=(vst3 lv2 clap)

# check, banner, is_equal and the failure count come from the library.
. tools/lib.sh
matches() { [[ $1 =~ $2 ]]; }  # matches TEXT EXTENDED-REGEX
quietly() { "$@" >"$work/last.log" 2>&1 || { cat "$work/last.log"; return 1; }; }

start=$SECONDS
tools/release.sh --out "$work/dist-1" --build "$work/build-1"
first=$((SECONDS - start))
tools/release.sh --out "$work/dist-2" --build "$work/build-two"
second=$((SECONDS - start - first))
dist=$work/dist-1
host=$work/build-1/release/grit-host/grit-host
export GRIT_MACHO=$work/build-1/release/macho/grit-macho  # check-binaries.sh's signature checks
version=$grit_VERSION

banner "reproducible (the two runs took ${first} s and ${second} s)"
files1=$(cd "$dist" && ls)
files2=$(cd "$work/dist-2" && ls)
check reproducible.files "$(echo "$files1" | wc -l) artefacts" is_equal "$files1" "$files2"
for f in $files1; do
  check reproducible.bytes "$f $(stat -c %s "$dist/$f") bytes" cmp -s "$dist/$f" "$work/dist-2/$f"
done

banner "sums"
listed=$(cut -d' ' -f3- "$dist/SHA256SUMS")
check sums.every-artefact "SHA256SUMS names $(echo "$listed" | wc -l) files" \
  is_equal "$listed" "$(echo "$files1" | grep -v '^SHA256SUMS$')"
check sums.agree "sha256sum -c" quietly sh -c "cd '$dist' && sha256sum -c --quiet SHA256SUMS"

banner "licence lines"
# Every source file the commit holds names its licence near its top. Left out:
# formats with no comments or whose bytes are fixed (JSON, the moduleinfo
# template, the linker stubs, the fuzzers' inputs, the README's picture, which
# is the demo's to the byte), the texts (Markdown) and the licence itself.
unlicensed=$(git ls-files | grep -Ev '^fuzz/corpus/|\.(md|json|json\.in|tbd)$|^(\.gitignore|LICENSE|docs/readme-picture\.svg)$' |
  while read -r f; do head -n 3 "$f" | grep -q 'SPDX-License-Identifier: MIT' || echo "$f"; done)
check licence.spdx "${unlicensed:-every source file carries SPDX-License-Identifier: MIT}" \
  is_equal "$unlicensed" ""

# --- the trees -------------------------------------------------------------------

# The factory presets' names: the files the release build made from their
# table (the table's reader and rule are presets/preset_table.h's alone).
presets=$(find "$work/build-1/release/presets" -maxdepth 1 -name '*.vstpreset' -printf '%f\n' |
  sed 's/\.vstpreset$//' | LC_ALL=C sort)

# bundle_tree PLATFORM...: the entries of a bundle holding those platforms.
bundle_tree() {
  printf '%s\n' "$name.vst3/" "$name.vst3/Contents/" "$name.vst3/Contents/Resources/" \
    "$name.vst3/Contents/Resources/moduleinfo.json"
  local p
  for p in "$@"; do
    case "$p" in
      linux-x86_64) printf '%s\n' "$name.vst3/Contents/x86_64-linux/" \
                      "$name.vst3/Contents/x86_64-linux/$name.so" ;;
      linux-aarch64) printf '%s\n' "$name.vst3/Contents/aarch64-linux/" \
                       "$name.vst3/Contents/aarch64-linux/$name.so" ;;
      windows-x64) printf '%s\n' "$name.vst3/Contents/x86_64-win/" \
                     "$name.vst3/Contents/x86_64-win/$name.vst3" ;;
      windows-arm64) printf '%s\n' "$name.vst3/Contents/arm64-win/" \
                       "$name.vst3/Contents/arm64-win/$name.vst3" ;;
      macos) printf '%s\n' "$name.vst3/Contents/Info.plist" "$name.vst3/Contents/PkgInfo" \
               "$name.vst3/Contents/MacOS/" "$name.vst3/Contents/MacOS/$name" ;;
    esac
  done
}

# The build preset of a platform.
preset_of() {
  case "$1" in
    linux-x86_64) echo release ;;
    linux-aarch64) echo linux-arm64 ;;
    windows-x64) echo windows ;;
    windows-arm64) echo windows-arm64 ;;
    macos) echo macos ;;
  esac
}

# lv2_tree PLATFORM: the entries of the LV2 bundle as that platform's build
# made it (its Turtle files and the module).
lv2_tree() {
  (cd "$work/build-1/$(preset_of "$1")" &&
    find "$name.lv2" \( -type d -printf '%p/\n' \) -o -printf '%p\n')
}

# clap_tree PLATFORM: the entries of that platform's CLAP plug-in: one file,
# on macOS a bundle.
clap_tree() {
  if [ "$1" = macos ]; then
    printf '%s\n' "$name.clap/" "$name.clap/Contents/" "$name.clap/Contents/Info.plist" \
      "$name.clap/Contents/PkgInfo" "$name.clap/Contents/MacOS/" "$name.clap/Contents/MacOS/$name"
  else
    echo "$name.clap"
  fi
}

# archive_tree TOP PLATFORM...: the entries of a platform archive; a platform
# archive holds its CLAP plug-in, and that of one Linux platform its LV2
# bundle too.
archive_tree() {
  local top=$1
  shift
  {
    printf '%s\n' "$top/" "$top/INSTALL.txt" "$top/LICENSE.txt" "$top/presets/"
    echo "$presets" | sed "s|^|$top/presets/|; s|\$|.vstpreset|"
    bundle_tree "$@" | sed "s|^|$top/|"
    if [ $# -eq 1 ] && [[ $1 == linux-* ]]; then lv2_tree "$1" | sed "s|^|$top/|"; fi
    # Every archive but the merged one holds its first platform's CLAP
    # plug-in (the Windows one x64's: no ARM64 CLAP plug-in is built).
    if [[ $top != *-all-platforms ]]; then clap_tree "$1" | sed "s|^|$top/|"; fi
  } | sort
}

# The check-binaries.sh platform of an archive's platform.
binaries_platform() {
  case "$1" in
    linux-x86_64) echo linux ;;
    linux-aarch64) echo linux-arm64 ;;
    windows-x64) echo windows ;;
    windows-arm64) echo windows-arm64 ;;
    macos) echo macos ;;
  esac
}

# no_paths FOLDER: no file in it holds a path of this machine.
machine_paths=("$PWD" "$work" "${TMPDIR:-/tmp}/")
[ -n "${HOME:-}" ] && [ "$HOME" != / ] && machine_paths+=("$HOME/")
no_paths() {
  local f found=0 pattern
  while IFS= read -r -d '' f; do
    for pattern in "${machine_paths[@]}"; do
      if strings -a "$f" | grep -qF "$pattern"; then
        echo "  $f holds $pattern"
        found=1
      fi
    done
  done < <(find "$1" -type f -print0)
  [ "$found" -eq 0 ]
}

# check_archive FILE PLATFORM...: unpacked, its tree, its paths, its bundle.
check_archive() {
  local file=$1
  shift
  local base top unpacked listing
  base=$(basename "$file")
  top=${base%.tar.gz}
  top=${top%.zip}
  unpacked=$work/unpacked/$top
  mkdir -p "$unpacked"
  case "$file" in
    *.tar.gz) listing=$(tar -tzf "$file" | sort)
              tar -xzf "$file" -C "$unpacked" ;;
    *.zip) listing=$(unzip -Z1 "$file" | sort)
           unzip -q "$file" -d "$unpacked" ;;
  esac
  check archive.tree "$base: $(echo "$listing" | wc -l) entries" \
    is_equal "$listing" "$(archive_tree "$top" "$@")"
  check archive.no-machine-paths "$base" no_paths "$unpacked"
  local bundle=$unpacked/$top/$name.vst3 p
  for p in "$@"; do
    check archive.binaries "$base: tools/check-binaries.sh $(binaries_platform "$p")" \
      quietly tools/check-binaries.sh "$(binaries_platform "$p")" "$bundle"
  done
  check archive.moduleinfo "$base: the Linux x86-64 build's moduleinfo.json" \
    cmp -s "$bundle/Contents/Resources/moduleinfo.json" \
    "$work/build-1/release/$name.vst3/Contents/Resources/moduleinfo.json"
  if [[ " $* " == *" linux-x86_64 "* ]]; then
    check archive.grit-host-check "$base: grit-host check on its bundle" \
      quietly "$host" --bundle "$bundle" check
  fi
  if [[ $top != *-all-platforms ]]; then
    local clap=$unpacked/$top/$name.clap
    check archive.clap-binaries "$base: tools/check-binaries.sh $(binaries_platform "$1") on $name.clap" \
      quietly tools/check-binaries.sh "$(binaries_platform "$1")" "$clap"
    [ "$1" = linux-x86_64 ] && check_clap_render "$base" "$clap" "$bundle"
  fi
  check archive.licence "$base: LICENSE.txt is the tree's LICENSE" \
    cmp -s "$unpacked/$top/LICENSE.txt" LICENSE
  local notes=$unpacked/$top/INSTALL.txt
  if [[ " $* " == *" macos "* ]]; then
    check archive.macos-quarantine "$base: INSTALL.txt says how to clear the quarantine" \
      grep -qF "xattr -dr com.apple.quarantine $name.vst3" "$notes"
  fi
  if [ $# -eq 1 ] && [[ $1 == linux-* ]]; then
    check archive.lv2-notes "$base: INSTALL.txt puts $name.lv2 into ~/.lv2/" \
      grep -qF "$name.lv2 into ~/.lv2/" "$notes"
  fi
  if [[ " $* " == *" windows-arm64 "* && $1 == windows-x64 ]]; then
    check archive.windows-arm64-notes "$base: INSTALL.txt names both Windows modules" \
      grep -qF 'Contents\arm64-win' "$notes"
  fi
  if [ "$*" = macos ]; then
    check archive.macos-signing "$base: INSTALL.txt on what is signed, and ad-hoc signing" \
      sh -c "grep -q 'arm64 slice carries the ad-hoc signature' '$notes' &&
        grep -q 'x86_64 slice is not signed' '$notes' &&
        grep -qF 'codesign --force --sign - $name.vst3' '$notes'"
  fi
}

# A short mono 32-bit float file that clips, for the LV2 and CLAP renders.
render_input=$work/render-in.wav
tools/wav_data.py write "$render_input" tone
# same_samples A B: the two WAV files' data chunks hold the same bytes (the
# two hosts write different headers), and neither is empty.
same_samples() {
  local a b
  a=$(tools/wav_data.py data "$1") && b=$(tools/wav_data.py data "$2") && [ -n "$a" ] && [ "$a" = "$b" ]
}
# grit-clap-render, the CLAP test host's renderer (tests/clap): the releases
# build no tests, so it gets a build of its own.
clap_tool_build=$work/clap-render
quietly cmake --preset release -B "$clap_tool_build" -DGRIT_BUILD_BENCHMARKS=OFF -DGRIT_BUILD_HOST=OFF
quietly cmake --build "$clap_tool_build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target grit-clap-render
clap_render=$clap_tool_build/tests/clap/grit-clap-render

# check_clap_render LABEL CLAP VST3: the CLAP plug-in renders through
# grit-clap-render exactly as the VST 3 bundle renders through grit-host, at
# a few settings.
check_clap_render() {
  local label=$1 clap=$2 vst3=$3 ratio bits gate
  while read -r ratio bits gate; do
    quietly "$clap_render" "$clap" "$render_input" "$work/clap.wav" "$ratio" "$bits" "$gate" ||
      rm -f "$work/clap.wav"
    quietly "$host" --bundle "$vst3" render "$render_input" "$work/vst3.wav" \
      --set "Sample rate ratio=$ratio" --set "Bit depth=$bits" --set "Gate=$gate"
    check clap.render "$label: the CLAP plug-in = the VST 3 module at $ratio % $bits bits gate $gate" \
      same_samples "$work/clap.wav" "$work/vst3.wav"
  done <<'SETTINGS'
100 16 0
1 8 0.1
25 6 0.05
SETTINGS
}

banner "archives"
arm=0
[ -f "$dist/$name-$version-linux-aarch64.tar.gz" ] && arm=1
check_archive "$dist/$name-$version-linux-x86_64.tar.gz" linux-x86_64
[ "$arm" -eq 1 ] && check_archive "$dist/$name-$version-linux-aarch64.tar.gz" linux-aarch64
# The Windows archive holds the ARM64 module beside the x64 one when the
# release built it.
windows=(windows-x64)
[ -d "$work/build-1/windows-arm64" ] && windows+=(windows-arm64)
check_archive "$dist/$name-$version-windows-x64.zip" "${windows[@]}"
check_archive "$dist/$name-$version-macos.zip" macos
merged=(linux-x86_64 "${windows[@]}" macos)
[ "$arm" -eq 1 ] && merged+=(linux-aarch64)
check_archive "$dist/$name-$version-all-platforms.zip" "${merged[@]}"

# --- the web zip -----------------------------------------------------------------

# What NAME-VERSION-web.zip holds: the page, the WAM and its SDK, the notes.
web_tree() {  # web_tree TOP
  printf '%s\n' "$1/" "$1/LICENSE.txt" "$1/README.txt" "$1/grit-core.js" "$1/grit-data.js" \
    "$1/index.html" "$1/playground.js" "$1/style.css" "$1/wam/" "$1/wam/grit-wam-data.js" \
    "$1/wam/index.js" "$1/wam/processor.js" "$1/wam/sdk/" "$1/wam/sdk/index.js" \
    "$1/wam/sdk/package.json" | sort
}
sha256_of_data() {  # sha256_of_data WAV: the SHA-256 of its data chunk
  python3 tools/wav_data.py data "$1" |
    python3 -c 'import hashlib, sys; print(hashlib.sha256(bytes.fromhex(sys.stdin.read().strip())).hexdigest())'
}

banner "web"
web_zip=$dist/$name-$version-web.zip
web_top=$name-$version-web
check web.present "$(basename "$web_zip")" test -f "$web_zip"
if [ -f "$web_zip" ]; then
  web_unpacked=$work/unpacked/$web_top
  mkdir -p "$web_unpacked"
  unzip -q "$web_zip" -d "$web_unpacked"
  listing=$(unzip -Z1 "$web_zip" | sort)
  check web.tree "$(basename "$web_zip"): $(echo "$listing" | wc -l) entries" \
    is_equal "$listing" "$(web_tree "$web_top")"
  check web.no-machine-paths "$(basename "$web_zip")" no_paths "$web_unpacked"
  check web.licence "LICENSE.txt is the tree's LICENSE" cmp -s "$web_unpacked/$web_top/LICENSE.txt" LICENSE
  quietly "$host" demo --out "$work/web-demo" --presets "$work/build-1/release/presets"
  quietly "$host" render "$work/web-demo/0-input.wav" "$work/web-render.wav" \
    --set "Sample rate ratio=25" --set "Bit depth=8"
  (cd web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  web_got=$(node web/tests/page-result.mjs "file://$web_unpacked/$web_top/index.html?ratio=25&bits=8&render=1" 2>&1 || true)
  check web.render "file://: the page's render is grit-host's ($web_got)" \
    is_equal "$web_got" "$(sha256_of_data "$work/web-render.wav")"
fi

# --- the packages ----------------------------------------------------------------

# The build id of an ELF file, in hexadecimal.
build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: //p'; }

# installed_tree FORMAT PLATFORM PACKAGE: the entries a package of that format
# puts under /usr.
installed_tree() {
  local format=$1 platform=$2 package=$3
  printf '%s\n' usr/ usr/lib/ "usr/lib/$format/" usr/share/ usr/share/doc/ \
    "usr/share/doc/$package/" "usr/share/doc/$package/changelog.gz" \
    "usr/share/doc/$package/copyright"
  case "$format" in
    vst3)
      printf '%s\n' usr/share/vst3/ usr/share/vst3/presets/ "usr/share/vst3/presets/$grit_VENDOR/" \
        "$preset_folder/"
      echo "$presets" | sed "s|^|$preset_folder/|; s|\$|.vstpreset|"
      bundle_tree "$platform" | sed 's|^|usr/lib/vst3/|' ;;
    lv2) lv2_tree "$platform" | sed 's|^|usr/lib/lv2/|' ;;
    clap) echo "usr/lib/clap/$name.clap" ;;
  esac
}

# The licence text of a copyright file (its second "License: Expat" paragraph),
# as the LICENSE file has it.
copyright_licence() {
  awk '/^License: Expat$/ { n++; next } n == 2' "$1" | sed 's/^ //; s/^\.$//'
}

# lintian_clean: lintian's status in check_deb was 0; else its tags are shown.
lintian_clean() { [ "$lintian_status" -eq 0 ] || { echo "$tags"; return 1; }; }

# check_deb FORMAT ARCH PLATFORM
check_deb() {
  local format=$1 arch=$2 platform=$3
  local package=$deb_name-$format
  local deb=$dist/${package}_${version}_$arch.deb
  local base
  base=$(basename "$deb")
  local f
  local fields=(Package:"$package" Source:"$deb_name" Version:"$version" Architecture:"$arch")
  # The VST 3 package took the place of the one package of the old name.
  [ "$format" = vst3 ] && fields+=(Provides:"$deb_name (= $version)" Conflicts:"$deb_name"
    Replaces:"$deb_name")
  for f in "${fields[@]}"; do
    check deb.control "$base: ${f%%:*} ${f#*:}" \
      is_equal "$(dpkg-deb --field "$deb" "${f%%:*}")" "${f#*:}"
  done
  local depends maintainer
  depends=$(dpkg-deb --field "$deb" Depends)
  check deb.depends "$base: $depends" matches "$depends" '^libc6 \(>= [0-9.]+\)$'
  maintainer=$(dpkg-deb --field "$deb" Maintainer)
  check deb.maintainer "$base: $maintainer" matches "$maintainer" '^.+ <.+@.+>$'
  check deb.description "$base: $(dpkg-deb --field "$deb" Description | head -n 1)" \
    test -n "$(dpkg-deb --field "$deb" Description)"
  # Errors and warnings fail; the lower levels are named.
  local tags lintian_status=0 summary
  tags=$(lintian --pedantic --display-info --fail-on error,warning "$deb" 2>&1 |
    { grep -v 'running with root privileges' || true; }) || lintian_status=$?
  summary=$(echo "$tags" | awk 'NF >= 3 { print $1 " " $3 }' | sort -u | tr '\n' ' ')
  check deb.lintian "$base: no error or warning; ${summary:-no tag at any level}" lintian_clean

  local scratch=$work/installed-$format-$arch
  mkdir -p "$scratch"
  dpkg -x "$deb" "$scratch"
  local tree
  tree=$(cd "$scratch" && find usr \( -type d -printf '%p/\n' \) -o -printf '%p\n' | sort)
  check deb.tree "$base: $(echo "$tree" | wc -l) entries under /usr" \
    is_equal "$tree" "$(installed_tree "$format" "$platform" "$package" | sort)"
  check deb.no-machine-paths "$base" no_paths "$scratch"
  local doc=$scratch/usr/share/doc/$package
  check deb.copyright "$base: the licence in its copyright file is LICENSE's" \
    is_equal "$(copyright_licence "$doc/copyright")" "$(sed -n '/^Permission/,$p' LICENSE)"
  check deb.changelog "$base: changelog.gz names $version" \
    is_equal "$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l- -S Version)" "$version"

  local module built
  module=$(find "$scratch/usr/lib/$format" \( -name '*.so' -o -name "$name.clap" \) -type f | head -n 1)
  built=$(find "$work/build-1/$(preset_of "$platform")/$name.$format" \( -name '*.so' -o -name "$name.clap" \) \
    -type f | head -n 1)
  check deb.stripped "$base: no symbol table in $(basename "$module")" \
    sh -c "! readelf -S -W '$module' | grep -q ' \.symtab '"
  check deb.build-id "$base: build id $(build_id "$module")" \
    sh -c "[ -n '$(build_id "$module")' ] && [ '$(build_id "$module")' = '$(build_id "$built")' ]"
  check deb.archive-bundle "$base: its $name.$format is the $platform archive's" \
    quietly diff -r "$scratch/usr/lib/$format/$name.$format" \
    "$work/unpacked/$name-$version-$platform/$name-$version-$platform/$name.$format"

  [ "$format" = lv2 ] && check_lv2_deb "$deb" "$arch"
  [ "$format" = clap ] && check_clap_deb "$deb" "$arch" "$platform"

  if [ "$format" = vst3 ]; then
    local bundle=$scratch/usr/lib/vst3/$name.vst3
    check deb.binaries "$base: tools/check-binaries.sh $(binaries_platform "$platform")" \
      quietly tools/check-binaries.sh "$(binaries_platform "$platform")" "$bundle"
    if [ "$arch" = amd64 ]; then
      check deb.grit-host-check "$base: grit-host check on /usr/lib/vst3/$name.vst3" \
        quietly "$host" --bundle "$bundle" check
      local p
      while IFS= read -r p; do
        check deb.preset "$base: preset show \"$p\"" \
          quietly "$host" --bundle "$bundle" preset show "$scratch/$preset_folder/$p.vstpreset"
      done <<<"$presets"
      check_deb_upgrade "$deb" "$scratch"
    fi
  fi
}

# check_deb_upgrade DEB UNPACKED: dpkg, in a scratch root and database of its
# own, installs the package over the one of the old name (made here from the
# same files) and removes it again.
check_deb_upgrade() {
  local deb=$1 unpacked=$2
  local root=$work/dpkg-root old=$work/old-package dpkg
  dpkg_root "$root"
  rm -rf "$old"
  mkdir -p "$old/DEBIAN"
  cp -R "$unpacked/usr" "$old/"
  rm -rf "$old/usr/share/doc"
  dpkg-deb --field "$deb" Version Architecture Maintainer Depends Description |
    sed "1i Package: $deb_name" >"$old/DEBIAN/control"
  dpkg-deb --root-owner-group --build "$old" "$work/${deb_name}_old.deb" >/dev/null
  quietly "${dpkg[@]}" -i "$work/${deb_name}_old.deb"
  check deb.upgrade "$(basename "$deb") installed over $deb_name: the old one removed" \
    sh -c "$(printf '%q ' "${dpkg[@]}") -i '$deb' >'$work/last.log' 2>&1 &&
      [ \"\$(dpkg-query --admindir='$root/var/lib/dpkg' -W -f='\${db:Status-Status}' $deb_name-vst3)\" = installed ] &&
      ! dpkg-query --admindir='$root/var/lib/dpkg' -W -f='\${db:Status-Status}\n' $deb_name 2>/dev/null | grep -qx installed &&
      [ -f '$root/usr/lib/vst3/$name.vst3/Contents/x86_64-linux/$name.so' ]"
  check deb.remove "$(basename "$deb") removed by dpkg: nothing left under /usr" \
    sh -c "$(printf '%q ' "${dpkg[@]}") --purge $deb_name-vst3 >'$work/last.log' 2>&1 &&
      [ -z \"\$(find '$root/usr' -mindepth 1 2>/dev/null)\" ]"
}

# dpkg_root ROOT: an empty scratch root with a dpkg database of its own; the
# command line of dpkg for it in $dpkg. --force-depends: the scratch database
# has no libc6; --force-architecture: the arm64 packages are unpacked here
# for their files, never run.
dpkg_root() {
  rm -rf "$1"
  mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates"
  : >"$1/var/lib/dpkg/status"
  : >"$1/var/lib/dpkg/available"
  dpkg=(dpkg --root="$1" --force-depends --force-architecture --force-not-root)
}


# check_lv2_deb DEB ARCH: dpkg installs the LV2 package into a scratch root,
# where lilv finds it on LV2_PATH; the amd64 one renders through lv2apply as
# the VST 3 module renders for the same values; dpkg removes it again.
check_lv2_deb() {
  local deb=$1 arch=$2 base root=$work/dpkg-root-lv2-$2
  base=$(basename "$deb")
  local dpkg
  dpkg_root "$root"
  check deb.lv2-install "$base: dpkg -i into a scratch root" quietly "${dpkg[@]}" -i "$deb"
  local path=$root/usr/lib/lv2 info
  check deb.lv2ls "$base: LV2_PATH=ROOT/usr/lib/lv2 lv2ls lists $grit_LV2_URI" \
    sh -c "LV2_PATH='$path' lv2ls | grep -qxF '$grit_LV2_URI'"
  info=$(LV2_PATH=$path lv2info "$grit_LV2_URI" 2>&1 || true)
  local symbols
  symbols=$(echo "$info" | awk '$1 == "Symbol:" { print $2 }' | xargs)
  check deb.lv2info "$base: lv2info shows $(echo "$info" | grep -c '^[[:space:]]*Port [0-9]*:') ports: $symbols" \
    is_equal "$symbols" "audio_in audio_out sample_rate_ratio bit_depth gate"
  if [ "$arch" = amd64 ]; then
    local vst3=$work/installed-vst3-amd64/usr/lib/vst3/$name.vst3 ratio bits gate
    while read -r ratio bits gate; do
      LV2_PATH=$path quietly lv2apply -i "$render_input" -o "$work/lv2.wav" \
        -c sample_rate_ratio "$ratio" -c bit_depth "$bits" -c gate "$gate" "$grit_LV2_URI" ||
        rm -f "$work/lv2.wav"
      quietly "$host" --bundle "$vst3" render "$render_input" "$work/vst3.wav" \
        --set "Sample rate ratio=$ratio" --set "Bit depth=$bits" --set "Gate=$gate"
      check deb.lv2apply "$base: lv2apply = the VST 3 module at $ratio % $bits bits gate $gate" \
        same_samples "$work/lv2.wav" "$work/vst3.wav"
    done <<'SETTINGS'
1 8 0.1
25 6 0.05
SETTINGS
  fi
  check deb.lv2-remove "$base: dpkg --purge: nothing left under /usr" \
    sh -c "$(printf '%q ' "${dpkg[@]}") --purge $deb_name-lv2 >'$work/last.log' 2>&1 &&
      [ -z \"\$(find '$root/usr' -mindepth 1 2>/dev/null)\" ]"
}

# check_clap_deb DEB ARCH PLATFORM: dpkg installs the CLAP package into a
# scratch root; its file passes the binary checks; the amd64 one is listed by
# Qtractor's scanner and renders as the installed VST 3 module does; dpkg
# removes it again.
check_clap_deb() {
  local deb=$1 arch=$2 platform=$3 base root=$work/dpkg-root-clap-$2
  base=$(basename "$deb")
  local dpkg
  dpkg_root "$root"
  check deb.clap-install "$base: dpkg -i into a scratch root" quietly "${dpkg[@]}" -i "$deb"
  local clap=$root/usr/lib/clap/$name.clap
  check deb.clap-binaries "$base: tools/check-binaries.sh $(binaries_platform "$platform")" \
    quietly tools/check-binaries.sh "$(binaries_platform "$platform")" "$clap"
  if [ "$arch" = amd64 ]; then
    local line
    line=$(printf 'CLAP:%s\n' "$clap" | env -u DISPLAY QT_QPA_PLATFORM=offscreen \
      timeout 60 /usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan 2>/dev/null || true)
    check deb.clap-scan "$base: qtractor_plugin_scan: ${line:-nothing}" \
      matches "$line" "^CLAP\\|$grit_PRODUCT_NAME\\|1:1\\|0:0\\|3:0\\|[^|]*\\|$clap\\|0\\|"
    check_clap_render "$base" "$clap" "$work/installed-vst3-amd64/usr/lib/vst3/$name.vst3"
  fi
  check deb.clap-remove "$base: dpkg --purge: nothing left under /usr" \
    sh -c "$(printf '%q ' "${dpkg[@]}") --purge $deb_name-clap >'$work/last.log' 2>&1 &&
      [ -z \"\$(find '$root/usr' -mindepth 1 2>/dev/null)\" ]"
}

banner "packages"
for format in "${deb_formats[@]}"; do
  check_deb "$format" amd64 linux-x86_64
  [ -f "$dist/$deb_name-${format}_${version}_arm64.deb" ] && check_deb "$format" arm64 linux-aarch64
done

banner "install"
home=$work/home
mkdir -p "$home"
check install.clap-home "cmake --install (no prefix) puts $name.clap into ~/.clap" \
  sh -c "HOME='$home' cmake --install '$work/build-1/release' --component clap >'$work/last.log' 2>&1 &&
    cmp -s '$home/.clap/$name.clap' '$work/build-1/release/$name.clap'"

# --- the Windows installer ---------------------------------------------------------

installer=$dist/$name-$version-windows-x64-setup.exe
prefix=$work/wine
drive=$prefix/drive_c
common="$drive/Program Files/Common Files/VST3"
common_clap="$drive/Program Files/Common Files/CLAP"
preset_dir="$drive/ProgramData/VST3 Presets/$grit_VENDOR/$grit_PRODUCT_NAME"
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$name"
wine_run() { tools/wine-run.sh --prefix="$prefix" "$@"; }
# Waits until every program of the prefix has ended (an uninstaller hands
# its work to a copy of itself and returns at once).
wine_settle() {
  WINEPREFIX=$prefix "$(dirname "$(command -v wine64 || echo /usr/lib/wine/wine64)")/wineserver" -w \
    2>/dev/null || WINEPREFIX=$prefix wineserver -w
}
# The prefix's files, less what wine itself writes as it runs.
prefix_files() {
  (cd "$drive" && find . -path ./windows -prune -o -print | sort)
}
# uninstall_value NAME: one value of the installer's Apps and Features entry.
uninstall_value() {
  wine_run reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' |
    awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
# The entries under a folder, relative to it.
tree_of() { (cd "$1" && find . -mindepth 1 | sort); }

banner "Windows installer"
check installer.x64 "$(basename "$installer"): $(objdump -f "$installer" | grep -o 'file format .*')" \
  sh -c "objdump -f '$installer' | grep -q 'file format pei-x86-64'"

# An older version with a preset the new one does not have, to upgrade from.
older=$work/older-installer
mkdir -p "$older/bundle" "$older/presets"
unzip -q "$dist/$name-$version-windows-x64.zip" -d "$older/unzipped"
cp -R "$older/unzipped/$name-$version-windows-x64/$name.vst3" "$older/bundle/"
cp "$older/unzipped/$name-$version-windows-x64/presets/"*.vstpreset "$older/presets/"
cp "$older/presets/Clean.vstpreset" "$older/presets/Only in the older version.vstpreset"
cp LICENSE "$older/LICENSE.txt"
quietly packaging/windows/make-installer.sh --from "$older" --version 1.0.0.0 \
  --out "$work/older-setup.exe"

# The Windows tests, built to load the bundle the installer put down.
windows_tests=$work/windows-tests
quietly cmake --preset windows-tests -B "$windows_tests" \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
quietly cmake --build "$windows_tests" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target grit_windows_tests grit_clap_tests

quietly wine_run
before=$(prefix_files)
check installer.older "$(basename "$work/older-setup.exe") /S in a fresh prefix" \
  quietly wine_run "$work/older-setup.exe" /S
check installer.upgrade "$(basename "$installer") /S over it" quietly wine_run "$installer" /S
wine_settle
check installer.bundle "%CommonProgramFiles%\\VST3\\$name.vst3 is the zip's bundle" \
  is_equal "$(tree_of "$common/$name.vst3")" \
  "$(tree_of "$older/unzipped/$name-$version-windows-x64/$name.vst3")"
check installer.bundle-bytes "the installed module file is the zip's" \
  cmp -s "$common/$name.vst3/Contents/x86_64-win/$name.vst3" \
  "$older/unzipped/$name-$version-windows-x64/$name.vst3/Contents/x86_64-win/$name.vst3"
check installer.clap "%CommonProgramFiles%\\CLAP\\$name.clap is the zip's" \
  cmp -s "$common_clap/$name.clap" "$older/unzipped/$name-$version-windows-x64/$name.clap"
check installer.clap-alone "%CommonProgramFiles%\\CLAP holds $name.clap alone" \
  is_equal "$(tree_of "$common_clap")" "./$name.clap"
if [[ " ${windows[*]} " == *" windows-arm64 "* ]]; then
  check installer.bundle-bytes-arm64 "the installed ARM64 module file is the zip's" \
    cmp -s "$common/$name.vst3/Contents/arm64-win/$name.vst3" \
    "$older/unzipped/$name-$version-windows-x64/$name.vst3/Contents/arm64-win/$name.vst3"
fi
check installer.presets "%ProgramData%\\VST3 Presets\\$grit_VENDOR\\$grit_PRODUCT_NAME: $(echo "$presets" | wc -l) presets, no older one" \
  is_equal "$(tree_of "$preset_dir")" "$(echo "$presets" | sed 's|^|./|; s|$|.vstpreset|' | sort)"
entry="$(uninstall_value DisplayName) | $(uninstall_value Publisher) | $(uninstall_value DisplayVersion) | $(uninstall_value EstimatedSize)"
check installer.apps-and-features "$entry" \
  matches "$entry" "^$grit_PRODUCT_NAME \\(VST 3\\) \\| $grit_VENDOR \\| $version \\| 0x[0-9a-f]+\$"
tests_log=$work/windows-tests.log
tests_status=0
GRIT_WINDOWS_BUNDLE="C:\\Program Files\\Common Files\\VST3\\$name.vst3" \
  wine_run "$(find "$windows_tests" -name grit_windows_tests.exe | head -n 1)" \
  >"$tests_log" 2>&1 || tests_status=$?
check installer.windows-tests "tests/windows on the installed bundle: $(
  grep -E '^\[  (PASSED|FAILED) ' "$tests_log" | tr '\n' ' ')" \
  sh -c "[ $tests_status -eq 0 ] && grep -q '^\[  PASSED  \]' '$tests_log' || { cat '$tests_log'; false; }"
clap_log=$work/clap-tests.log
clap_status=0
GRIT_TEST_CLAP="C:\\Program Files\\Common Files\\CLAP\\$name.clap" \
  GRIT_TEST_BUNDLE="C:\\Program Files\\Common Files\\VST3\\$name.vst3" \
  wine_run "$(find "$windows_tests" -name grit_clap_tests.exe | head -n 1)" \
  >"$clap_log" 2>&1 || clap_status=$?
check installer.clap-tests "tests/clap on the installed CLAP plug-in: $(
  grep -E '^\[  (PASSED|FAILED) ' "$clap_log" | tr '\n' ' ')" \
  sh -c "[ $clap_status -eq 0 ] && grep -q '^\[  PASSED  \]' '$clap_log' || { cat '$clap_log'; false; }"
# The ARM64 module the installer put down, through the ARM64 test host under
# Debian's arm64 wine in qemu (tools/wine-arm64-run.sh), which sees this
# prefix's drive as a folder under Z:.
if [[ " ${windows[*]} " == *" windows-arm64 "* ]]; then
  arm64_tests=$work/windows-arm64-tests
  quietly cmake --preset windows-arm64-tests -B "$arm64_tests"
  quietly cmake --build "$arm64_tests" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  arm64_log=$work/windows-arm64-tests.log
  arm64_status=0
  installed=$common/$name.vst3
  probe=$arm64_tests/tests/windows-arm64/grit_arm64_probe.vst3/Contents/arm64-win/grit_arm64_probe.vst3
  GRIT_BUNDLE="Z:${installed//\//\\}" GRIT_PROBE="Z:${probe//\//\\}" \
    tools/wine-arm64-run.sh --prefix="$work/wine-arm64" \
    "$arm64_tests/tests/windows-arm64/grit_arm64_host.exe" >"$arm64_log" 2>&1 || arm64_status=$?
  check installer.windows-arm64-tests "the ARM64 test host on the installed bundle: $(
    grep -E '^arm64_host: ' "$arm64_log" | sed 's/^arm64_host: //')" \
    sh -c "[ $arm64_status -eq 0 ] && grep -q ' 0 failed\$' '$arm64_log' || { cat '$arm64_log'; false; }"
fi
# A preset of the user's own in the factory folder: the uninstaller leaves it,
# and with it the folders above it.
mine="$preset_dir/Mine.vstpreset"
cp "$preset_dir/Clean.vstpreset" "$mine"
uninstaller=$(uninstall_value QuietUninstallString | sed 's/^"\([^"]*\)".*/\1/')
check installer.uninstall "$uninstaller /S" quietly wine_run "$uninstaller" /S
wine_settle
check installer.keeps-others "a preset of the user's in the same folder stays, alone" \
  is_equal "$(tree_of "$preset_dir")" "./Mine.vstpreset"
rm -f "$mine"
rmdir "$preset_dir" "$(dirname "$preset_dir")" "$(dirname "$(dirname "$preset_dir")")" \
  2>/dev/null || true
# The uninstaller runs from a copy of itself in %TEMP%, which can delete
# itself only at the next restart (NSIS marks it so): one restart of the
# prefix, then the files are compared. Under wine the restart deletes the
# copy and leaves its folder, empty; that folder is allowed and named.
quietly wine_run wineboot -r
wine_settle
after=$(prefix_files)
gone=$(comm -23 <(echo "$before") <(echo "$after"))
left=$(comm -13 <(echo "$before") <(echo "$after"))
# What the Windows tests leave in %TEMP% (their copies of the bundle) is
# theirs, not the installer's.
left=$(echo "$left" | grep -vE '^\./users/[^/]+/Temp/grit-windows-[0-9]+(/|$)' || true)
temp_folders=$(echo "$left" | grep -E '^\./users/[^/]+/Temp/~nsu[0-9]*\.tmp$' || true)
nothing_left() {
  [ -z "$gone" ] && [ "$left" = "$temp_folders" ] || { echo "  gone: $gone"; echo "  left: $left"; return 1; }
}
check installer.nothing-left \
  "the prefix's files as before the install, after a restart${temp_folders:+; an empty temporary folder: $temp_folders}" \
  nothing_left
check installer.entry-gone "no Apps and Features entry" \
  sh -c "! tools/wine-run.sh --prefix='$prefix' reg query '$uninstall_key' >/dev/null 2>&1"

# A host holding the module while the plug-in is uninstalled: hold_module.exe
# (tests/windows), a stand-in for a DAW with the plug-in open, keeps the
# installed module file loaded, and a second one the CLAP plug-in. The
# uninstaller runs in place (_?=, so that it is waited for and its status
# seen) from a batch file that prints the status: with %TEMP% on another
# volume the module cannot be moved aside, and the plug-in stays installed,
# entry and all (status 2); with %TEMP% where it is, both held files go there
# and at the next restart, the rest at once (status 3010). Either way nothing
# is left without an entry to remove it by.
holder=$work/hold_module.exe
quietly x86_64-w64-mingw32-gcc -municode -O2 -o "$holder" tests/windows/hold_module.c
quietly wine_run "$installer" /S
wine_settle
rm -f "$drive/release" "$drive/release.held" "$drive/release-clap" "$drive/release-clap.held"
tools/wine-run.sh --prefix="$prefix" "$holder" \
  "C:\\Program Files\\Common Files\\VST3\\$name.vst3\\Contents\\x86_64-win\\$name.vst3" 'C:\release' \
  >"$work/holder.log" 2>&1 &
holder_job=$!
tools/wine-run.sh --prefix="$prefix" "$holder" \
  "C:\\Program Files\\Common Files\\CLAP\\$name.clap" 'C:\release-clap' \
  >"$work/holder-clap.log" 2>&1 &
clap_holder_job=$!
for _ in $(seq 300); do
  [ -f "$drive/release.held" ] && [ -f "$drive/release-clap.held" ] && break
  sleep 0.2
done
uninstall_dir=$(uninstall_value UninstallDir)
# in_place_uninstall [TEMP]: the uninstaller's status, through a batch file.
in_place_uninstall() {
  { [ -z "${1:-}" ] || printf '@set TEMP=%s\r\n@set TMP=%s\r\n' "$1" "$1"
    printf '@"%s\\uninstall.exe" /S _?=%s\r\n@echo uninstall status %%ERRORLEVEL%%\r\n' \
      "$uninstall_dir" "$uninstall_dir"; } >"$drive/in-place-uninstall.bat"
  { wine_run cmd /c 'C:\in-place-uninstall.bat' 2>/dev/null || true; } | tr -d '\r' |
    sed -n 's/^uninstall status //p'
}
module_file="$common/$name.vst3/Contents/x86_64-win/$name.vst3"
check installer.in-use-held "hold_module.exe has the installed module loaded, and another the CLAP plug-in" \
  test -f "$drive/release.held" -a -f "$drive/release-clap.held"
entry_there() { tools/wine-run.sh --prefix="$prefix" reg query "$uninstall_key" >/dev/null 2>&1; }
other_volume=/dev/shm/grit-release-check-temp
mkdir -p "$other_volume"
kept() {
  [ "$status" = 2 ] && [ -f "$module_file" ] && [ -f "$common_clap/$name.clap" ] &&
    [ -d "$preset_dir" ] && entry_there &&
    [ -z "$(ls -A "$other_volume")" ]
}
if [ "$(stat -c %d "$other_volume")" != "$(stat -c %d "$drive")" ]; then
  status=$(in_place_uninstall "Z:${other_volume//\//\\}")
  check installer.in-use-kept "%TEMP% on another volume: status ${status:-none}, the plug-in and its entry stay" kept
else
  echo "  (no other volume for %TEMP% at $other_volume: the kept case is not tried)"
fi
rm -rf "$other_volume"
status=$(in_place_uninstall)
pending=$(wine_run reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
  /v PendingFileRenameOperations 2>/dev/null | tr -d '\r' | grep -o 'Temp\\[^\\]*\.tmp' || true)
pending_files=$(printf '%s' "$pending" | grep -c . || true)
pending_shown=${pending//$'\n'/ }
restart_pending() {
  [ "$status" = 3010 ] && [ ! -e "$common/$name.vst3" ] && [ ! -e "$common_clap/$name.clap" ] &&
    [ ! -d "$preset_dir" ] && [ "$pending_files" -eq 2 ] && ! entry_there
}
check installer.in-use-restart \
  "status ${status:-none}: the entry, the bundle and the CLAP plug-in gone, the two held files in %TEMP% until the restart (${pending_shown:-nothing pending})" \
  restart_pending
touch "$drive/release" "$drive/release-clap"
wait "$holder_job" || true
wait "$clap_holder_job" || true
wine_settle
quietly wine_run wineboot -r
wine_settle
# What running in place leaves (the uninstaller cannot delete its own file)
# and the batch file are the test's.
rm -f "$drive/in-place-uninstall.bat" "$drive/release" "$drive/release.held" \
  "$drive/release-clap" "$drive/release-clap.held"
uninstall_unix="$drive/$(printf '%s' "${uninstall_dir#C:\\}" | tr '\\' /)"
rm -f "$uninstall_unix/uninstall.exe"
rmdir "$uninstall_unix" "$(dirname "$uninstall_unix")" 2>/dev/null || true
after=$(prefix_files)
gone=$(comm -23 <(echo "$before") <(echo "$after"))
left=$(comm -13 <(echo "$before") <(echo "$after"))
left=$(echo "$left" | grep -vE '^\./users/[^/]+/Temp/grit-windows-[0-9]+(/|$)' || true)
temp_folders=$(echo "$left" | grep -E '^\./users/[^/]+/Temp/~nsu[0-9]*\.tmp$' || true)
check installer.in-use-nothing-left \
  "after the restart: the prefix's files as before the install${temp_folders:+; empty temporary folders: $(echo $temp_folders)}" \
  nothing_left

banner "release checks: $failures failed, $((SECONDS - start)) s in all"
[ "$failures" -eq 0 ]
