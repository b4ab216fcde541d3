#!/usr/bin/env bash
# Release artefacts: the module for every platform the tree builds, packed the
# way plug-ins are installed, into dist/.
#
#   tools/release.sh                          builds in build/dist/, writes dist/
#   tools/release.sh --out DIR --build DIR    elsewhere (tools/test-release.sh
#                                             makes two releases side by side)
#
# It writes, VERSION being the module's own (its moduleinfo.json):
#
#   tb_demo_grit-VERSION-linux-x86_64.tar.gz   the bundle, the factory presets
#   tb_demo_grit-VERSION-linux-aarch64.tar.gz  and INSTALL.txt, per platform
#   tb_demo_grit-VERSION-windows-x64.zip       (aarch64 when the tree has the
#   tb_demo_grit-VERSION-macos.zip             linux-arm64 preset)
#   tb_demo_grit-VERSION-all-platforms.zip     one merged bundle that holds
#                                              every platform's folder
#   tb-demo-grit_VERSION_amd64.deb             the bundle in /usr/lib/vst3, the
#   tb-demo-grit_VERSION_arm64.deb             presets in the system preset folder
#   SHA256SUMS
#
# Every platform is built afresh from the source in a folder of its own, with
# the tests and benchmarks left out; the presets and moduleinfo.json come from
# the Linux x86-64 build's grit-host and serve every platform (the state and
# the factory's answers are the same bytes on all of them).
#
# The output is reproducible: two runs from the same commit give the same
# bytes. SOURCE_DATE_EPOCH is the commit's time, which the MinGW linker takes
# for the DLL's time stamps and which every archive entry gets as its mtime;
# entries are sorted, owners are 0 and modes fixed, gzip stores no name or
# time, xz and the macOS linker run on one thread (both would otherwise give
# bytes that depend on the number of cores), and the compilers map the source
# and build folders away (-ffile-prefix-map), so no path of this machine is
# left in a binary.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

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
jobs=$(nproc 2>/dev/null || echo 2)
name=tb_demo_grit

# The presets this tree has, in the order the platforms are built.
has_preset() { grep -q "\"name\": \"$1\"" CMakePresets.json; }
presets=(release windows macos)
has_preset linux-arm64 && presets+=(linux-arm64)

deps=(release windows macos)
has_preset linux-arm64 && deps+=(arm)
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

banner() { printf '\n--- %s\n' "$*"; }

# --- building -------------------------------------------------------------------

for preset in "${presets[@]}"; do
  dir=$build/$preset
  banner "building $preset in $dir"
  rm -rf "$dir"
  # The Linux x86-64 build also makes grit-host, the presets and
  # moduleinfo.json, and installs into the system folders.
  options=(-DGRIT_BUILD_TESTS=OFF -DGRIT_BUILD_BENCHMARKS=OFF -DGRIT_BUILD_HOST=OFF)
  [ "$preset" = release ] && options=(-DGRIT_BUILD_TESTS=OFF -DGRIT_BUILD_BENCHMARKS=OFF
    -DGRIT_BUILD_HOST=ON -DGRIT_VST3_INSTALL_DIR=/usr/lib/vst3
    -DGRIT_PRESET_INSTALL_DIR=/usr/share/vst3/presets)
  # CFLAGS, CXXFLAGS and LDFLAGS join the toolchain's own flags on a first
  # configure.
  maps="-ffile-prefix-map=$root/=./ -ffile-prefix-map=$dir/=build/"
  # ld64.lld hashes the output in one piece per thread for its LC_UUID, so the
  # UUID would follow the machine's number of cores; one thread fixes it.
  link=""
  [ "$preset" = macos ] && link="-Wl,--threads=1"
  CFLAGS="$maps" CXXFLAGS="$maps" LDFLAGS="$link" cmake --preset "$preset" -B "$dir" \
    "${options[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
done

x64=$build/release
moduleinfo=$x64/$name.vst3/Contents/Resources/moduleinfo.json
# A field of the module's moduleinfo.json: the version, the vendor, ...
field() {
  python3 -c 'import json, sys
info = json.load(open(sys.argv[1]))
processor = next(c for c in info["Classes"] if c["Category"] == "Audio Module Class")
print({"version": info["Version"], "vendor": info["Factory Info"]["Vendor"],
       "url": info["Factory Info"]["URL"], "email": info["Factory Info"]["E-Mail"],
       "plugin": processor["Name"]}[sys.argv[2]])' "$moduleinfo" "$1"
}
version=$(field version)

# --- staging --------------------------------------------------------------------

stage=$build/stage
rm -rf "$stage"
mkdir -p "$stage"

# The system install of the Linux x86-64 build, as cmake --install lays it
# out: the bundle under /usr/lib/vst3, the presets in their folder under
# /usr/share/vst3/presets.
DESTDIR=$stage/deb-amd64 cmake --install "$x64" >/dev/null
preset_folder=$(cd "$stage/deb-amd64" && find usr/share/vst3/presets -name '*.vstpreset' \
  -printf '%h\n' | sort -u)
[ "$(echo "$preset_folder" | wc -l)" -eq 1 ] || {
  echo "release.sh: the factory presets are not in one folder: $preset_folder" >&2
  exit 1
}

# platform_bundle PRESET: the bundle that preset built, with the moduleinfo.json
# of the Linux x86-64 build where it has none of its own.
platform_bundle() {
  local bundle=$build/$1/$name.vst3
  [ -f "$bundle/Contents/Resources/moduleinfo.json" ] ||
    cp "$moduleinfo" "$bundle/Contents/Resources/moduleinfo.json"
  echo "$bundle"
}

# The user folders of each platform, for INSTALL.txt.
install_text() {  # install_text PLATFORM
  local plugin vendor
  plugin=$(field plugin)
  vendor=$(field vendor)
  printf '%s %s, the VST 3 plug-in "%s" by %s.\n\n' "$name" "$version" "$plugin" "$vendor"
  case "$1" in
    linux-*)
      printf 'Copy %s.vst3 into ~/.vst3/ (for you) or /usr/lib/vst3/ (for everyone),\n' "$name"
      printf 'and the files in presets/ into\n  ~/.vst3/presets/%s/%s/\n' "$vendor" "$plugin"
      printf 'or /usr/share/vst3/presets/%s/%s/.\n' "$vendor" "$plugin" ;;
    windows-*)
      printf 'Copy %s.vst3 into %%LOCALAPPDATA%%\\Programs\\Common\\VST3\\ (for you) or\n' "$name"
      printf '%%COMMONPROGRAMFILES%%\\VST3\\ (for everyone), and the files in presets\\ into\n'
      printf '  %%USERPROFILE%%\\Documents\\VST3 Presets\\%s\\%s\\\n' "$vendor" "$plugin" ;;
    macos)
      printf 'Copy %s.vst3 into ~/Library/Audio/Plug-Ins/VST3/ (for you) or\n' "$name"
      printf '/Library/Audio/Plug-Ins/VST3/ (for everyone), and the files in presets/ into\n'
      printf '  ~/Library/Audio/Presets/%s/%s/\n' "$vendor" "$plugin"
      printf 'The macOS build is made on Linux against a stand-in for the SDK, and is not signed.\n' ;;
    all-platforms)
      printf 'One bundle for every platform: copy %s.vst3 into the VST 3 folder of yours\n' "$name"
      printf '(~/.vst3 on Linux, %%LOCALAPPDATA%%\\Programs\\Common\\VST3 on Windows,\n'
      printf '~/Library/Audio/Plug-Ins/VST3 on macOS), and the files in presets/ into\n'
      printf '"VST3 Presets/%s/%s" under your Documents folder on Windows,\n' "$vendor" "$plugin"
      printf '~/.vst3/presets/%s/%s/ on Linux and\n' "$vendor" "$plugin"
      printf '~/Library/Audio/Presets/%s/%s/ on macOS.\n' "$vendor" "$plugin" ;;
  esac
}

# stage_archive PLATFORM BUNDLE...: the folder an archive holds, with the
# bundles merged into one tb_demo_grit.vst3.
stage_archive() {
  local platform=$1
  shift
  local top=$stage/archive/$name-$version-$platform
  mkdir -p "$top/$name.vst3" "$top/presets"
  local b
  for b in "$@"; do cp -R "$b/." "$top/$name.vst3/"; done
  cp "$stage/deb-amd64/$preset_folder"/*.vstpreset "$top/presets/"
  install_text "$platform" >"$top/INSTALL.txt"
  echo "$top"
}

# Fixed modes and times, so that only the contents make the bytes.
normalise() {
  chmod -R u+rwX,go+rX,go-w "$1"
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

tar_gz() {  # tar_gz FOLDER ARCHIVE
  normalise "$1"
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --format=gnu -C "$(dirname "$1")" -cf - "$(basename "$1")" | gzip -9 -n >"$2"
}

zip_up() {  # zip_up FOLDER ARCHIVE
  normalise "$1"
  rm -f "$2"
  # -X: no extra fields (owners, extended times); times stored as UTC.
  (cd "$(dirname "$1")" && find "$(basename "$1")" | LC_ALL=C sort |
    TZ=UTC zip -q -X -9 -@ "$2")
}

# deb ARCH BUNDLE_PLATFORM_FOLDER PACKAGE: a Debian package of a staged root.
deb() {
  local arch=$1 root=$stage/deb-$1 package=$3
  local so=$root/usr/lib/vst3/$name.vst3/Contents/$2/$name.so
  # The newest glibc symbol version the module asks for.
  local glibc
  glibc=$(readelf -V -W "$so" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
  normalise "$root/usr"
  mkdir -p "$root/DEBIAN"
  (cd "$root" && find usr -type f | LC_ALL=C sort | xargs -d '\n' md5sum) >"$root/DEBIAN/md5sums"
  local size
  size=$(du -sk --apparent-size "$root/usr" | cut -f1)
  cat >"$root/DEBIAN/control" <<EOF
Package: tb-demo-grit
Version: $version
Architecture: $arch
Maintainer: $(field vendor) <$(field email)>
Installed-Size: $size
Depends: libc6 (>= $glibc)
Section: sound
Priority: optional
Homepage: $(field url)
Description: $(field plugin), a VST 3 bit-crusher plug-in
 A mono audio effect for VST 3 hosts: it lowers the effective sample rate
 by sample-and-hold, silences samples below a gate threshold and quantises
 the rest to a chosen bit depth. Three automatable parameters (sample rate
 ratio, bit depth, gate); no editor window, no latency.
 .
 The bundle is installed into /usr/lib/vst3, where Linux hosts look for
 system-wide VST 3 plug-ins, and its factory presets into
 /$preset_folder.
EOF
  normalise "$root/DEBIAN"
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  dpkg-deb --root-owner-group --threads-max=1 -Zxz -z9 --build "$root" "$package" >/dev/null
}

# --- the artefacts ----------------------------------------------------------------

banner "packing into $out"
rm -f "$out"/$name-*.tar.gz "$out"/$name-*.zip "$out"/tb-demo-grit_*.deb "$out/SHA256SUMS"

tar_gz "$(stage_archive linux-x86_64 "$(platform_bundle release)")" \
  "$out/$name-$version-linux-x86_64.tar.gz"
zip_up "$(stage_archive windows-x64 "$(platform_bundle windows)")" \
  "$out/$name-$version-windows-x64.zip"
zip_up "$(stage_archive macos "$(platform_bundle macos)")" "$out/$name-$version-macos.zip"
merged=("$(platform_bundle release)" "$(platform_bundle windows)" "$(platform_bundle macos)")
if has_preset linux-arm64; then
  tar_gz "$(stage_archive linux-aarch64 "$(platform_bundle linux-arm64)")" \
    "$out/$name-$version-linux-aarch64.tar.gz"
  merged+=("$(platform_bundle linux-arm64)")
fi
zip_up "$(stage_archive all-platforms "${merged[@]}")" "$out/$name-$version-all-platforms.zip"

deb amd64 x86_64-linux "$out/tb-demo-grit_${version}_amd64.deb"
if has_preset linux-arm64; then
  # The same system install with the aarch64 module in place of the x86-64 one.
  cp -R "$stage/deb-amd64" "$stage/deb-arm64"
  rm -rf "$stage/deb-arm64/DEBIAN" "$stage/deb-arm64/usr/lib/vst3/$name.vst3/Contents/x86_64-linux"
  cp -R "$build/linux-arm64/$name.vst3/Contents/aarch64-linux" \
    "$stage/deb-arm64/usr/lib/vst3/$name.vst3/Contents/"
  deb arm64 aarch64-linux "$out/tb-demo-grit_${version}_arm64.deb"
fi

(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum >SHA256SUMS)
banner "release $version (SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH) in $out"
(cd "$out" && ls -l --time-style=+ | tail -n +2 | awk '{printf "  %10s  %s\n", $5, $NF}')
