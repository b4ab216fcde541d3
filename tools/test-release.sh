#!/usr/bin/env bash
# The release artefacts, checked the way users and hosts meet them (the
# release stage of tools/test.sh):
#
#   reproducible  tools/release.sh twice from this commit, in two build folders
#                 of different names, into two dist folders: the same files,
#                 byte for byte
#   no paths      no path of this machine (the tree, its build folders, the
#                 temporary folder, the home folder) in any shipped file
#   archives      each one unpacked holds exactly the expected tree; its bundle
#                 passes tools/check-binaries.sh for every platform it holds,
#                 and a Linux x86-64 one passes grit-host check
#   packages      each .deb has the control fields it should; unpacked with
#                 dpkg -x into a scratch root it puts the bundle under
#                 /usr/lib/vst3 and the presets into the system preset folder;
#                 the installed amd64 bundle passes grit-host check and every
#                 installed preset loads (grit-host preset show)
#   sums          SHA256SUMS lists every artefact, and sha256sum -c agrees
#
# Each check prints PASS or FAIL and what it found; the exit status is
# non-zero when one fails. Everything goes to build/release-check/.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

work=$PWD/build/release-check
rm -rf "$work"
mkdir -p "$work"
name=tb_demo_grit
preset_folder="usr/share/vst3/presets/Kestwick/Tamberlyne bitcrusher example"

failures=0
check() {  # check NAME DETAIL CONDITION...
  local check_name=$1 detail=$2
  shift 2
  if "$@"; then
    printf 'PASS  %-34s %s\n' "$check_name" "$detail"
  else
    printf 'FAIL  %-34s %s\n' "$check_name" "$detail"
    failures=$((failures + 1))
  fi
}
banner() { printf '\n--- %s\n' "$*"; }
is_equal() { [ "$1" = "$2" ]; }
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
version=$(sed -n 's/^  "Version": "\(.*\)",$/\1/p' \
  "$work/build-1/release/$name.vst3/Contents/Resources/moduleinfo.json")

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

# --- the trees -------------------------------------------------------------------

# The factory presets' names, from their table.
presets=$(awk -F'|' '!/^[[:space:]]*(#|$)/ { sub(/[[:space:]]+$/, "", $1); print $1 }' \
  presets/factory-presets.txt)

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
      macos) printf '%s\n' "$name.vst3/Contents/Info.plist" "$name.vst3/Contents/PkgInfo" \
               "$name.vst3/Contents/MacOS/" "$name.vst3/Contents/MacOS/$name" ;;
    esac
  done
}

# archive_tree TOP PLATFORM...: the entries of a platform archive.
archive_tree() {
  local top=$1
  shift
  {
    printf '%s\n' "$top/" "$top/INSTALL.txt" "$top/presets/"
    echo "$presets" | sed "s|^|$top/presets/|; s|\$|.vstpreset|"
    bundle_tree "$@" | sed "s|^|$top/|"
  } | sort
}

# The check-binaries.sh platform of an archive's platform.
binaries_platform() {
  case "$1" in
    linux-x86_64) echo linux ;;
    linux-aarch64) echo linux-arm64 ;;
    windows-x64) echo windows ;;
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
}

banner "archives"
arm=0
[ -f "$dist/$name-$version-linux-aarch64.tar.gz" ] && arm=1
check_archive "$dist/$name-$version-linux-x86_64.tar.gz" linux-x86_64
[ "$arm" -eq 1 ] && check_archive "$dist/$name-$version-linux-aarch64.tar.gz" linux-aarch64
check_archive "$dist/$name-$version-windows-x64.zip" windows-x64
check_archive "$dist/$name-$version-macos.zip" macos
merged=(linux-x86_64 windows-x64 macos)
[ "$arm" -eq 1 ] && merged+=(linux-aarch64)
check_archive "$dist/$name-$version-all-platforms.zip" "${merged[@]}"

# --- the packages ----------------------------------------------------------------

# check_deb ARCH PLATFORM
check_deb() {
  local arch=$1 platform=$2
  local deb=$dist/tb-demo-grit_${version}_$arch.deb
  local base
  base=$(basename "$deb")
  local f
  for f in Package:tb-demo-grit Version:"$version" Architecture:"$arch"; do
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

  local scratch=$work/installed-$arch
  mkdir -p "$scratch"
  dpkg -x "$deb" "$scratch"
  local tree expected
  tree=$(cd "$scratch" && find usr -mindepth 1 \( -type d -printf '%p/\n' \) -o -printf '%p\n' |
    sort)
  expected=$({
    printf '%s\n' usr/lib/ usr/lib/vst3/ usr/share/ usr/share/vst3/ usr/share/vst3/presets/ \
      usr/share/vst3/presets/Kestwick/ "$preset_folder/"
    echo "$presets" | sed "s|^|$preset_folder/|; s|\$|.vstpreset|"
    bundle_tree "$platform" | sed 's|^|usr/lib/vst3/|'
  } | sort)
  check deb.tree "$base: $(echo "$tree" | wc -l) entries under /usr" is_equal "$tree" "$expected"
  check deb.no-machine-paths "$base" no_paths "$scratch"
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
  fi
}

banner "packages"
check_deb amd64 linux-x86_64
[ -f "$dist/tb-demo-grit_${version}_arm64.deb" ] && check_deb arm64 linux-aarch64

banner "release checks: $failures failed, $((SECONDS - start)) s in all"
[ "$failures" -eq 0 ]
