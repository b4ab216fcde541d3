#!/usr/bin/env bash
# Release artefacts: the module for every platform the tree builds, packed the
# way plug-ins are installed, into dist/.
#
#   tools/release.sh                          builds in build/dist/, writes dist/
#   tools/release.sh --out DIR --build DIR    elsewhere (tools/test-release.sh
#                                             makes two releases side by side)
#
# It writes, VERSION being the product's (cmake/GritProduct.cmake):
#
#   tb_demo_grit-VERSION-linux-x86_64.tar.gz    the bundle, the factory presets,
#   tb_demo_grit-VERSION-linux-aarch64.tar.gz   INSTALL.txt and LICENSE.txt, per
#   tb_demo_grit-VERSION-windows-x64.zip        platform (aarch64 when the tree
#   tb_demo_grit-VERSION-macos.zip              has the linux-arm64 preset)
#   tb_demo_grit-VERSION-all-platforms.zip      one merged bundle that holds
#                                               every platform's folder
#   tb_demo_grit-VERSION-windows-x64-setup.exe  the Windows installer (NSIS,
#                                               packaging/windows/)
#   tb-demo-grit-vst3_VERSION_amd64.deb         the bundle in /usr/lib/vst3, the
#   tb-demo-grit-vst3_VERSION_arm64.deb         presets in the system preset folder
#   SHA256SUMS
#
# The Debian packages are one per plug-in format, as Debian ships plug-in
# collections; each carries the licence as a machine-readable copyright file
# and packaging/changelog as its changelog.gz. The Linux modules are stripped
# of their symbol tables (the build id stays) in the archives and packages
# alike, so that every artefact of a platform holds the same module.
#
# CMAKE_BUILD_PARALLEL_LEVEL, if set, is the number of build jobs (default:
# every core).
#
# Every platform is built afresh from the source in a folder of its own, with
# the tests and benchmarks left out; the presets come from the Linux x86-64
# build's grit-host and serve every platform (the state is the same bytes on
# all of them), and every bundle carries the same moduleinfo.json (checked
# here and by the release checks).
#
# The output is reproducible: two runs from the same commit give the same
# bytes. SOURCE_DATE_EPOCH is the commit's time, which the MinGW linker takes
# for the DLL's time stamps and which every archive entry gets as its mtime;
# entries are sorted, owners are 0 and modes fixed, gzip stores no name or
# time, xz and the macOS linker run on one thread (both would otherwise give
# bytes that depend on the number of cores), and the compilers map the source
# and build folders away (-ffile-prefix-map), so no path of this machine is
# left in a binary.
# The grit_ variables come from cmake/GritProduct.cmake, through eval.
# shellcheck disable=SC2154
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib.sh  # banner, jobs
root=$PWD
eval "$(cmake -P cmake/GritProduct.cmake)"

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
name=$grit_MODULE_NAME
version=$grit_VERSION
# The Debian source package's name; each binary package adds its format.
deb_name=${name//_/-}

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


# --- building -------------------------------------------------------------------

for preset in "${presets[@]}"; do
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
module_version=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["Version"])' \
  "$moduleinfo")
[ "$module_version" = "$version" ] || {
  echo "release.sh: the module says version $module_version, the product $version" >&2
  exit 1
}
changelog_version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
[ "$changelog_version" = "$version" ] || {
  echo "release.sh: packaging/changelog's last entry is $changelog_version, not $version:" \
    "add an entry for the release" >&2
  exit 1
}

# --- staging --------------------------------------------------------------------

stage=$build/stage
rm -rf "$stage"
mkdir -p "$stage/bundles"
presets_dir=$x64/presets

# shipped_bundle PRESET [FORMAT]: the bundle that preset built (FORMAT vst3 by
# default, or lv2) as it ships, copied once into the stage with its Linux
# module stripped of the symbol tables, as Debian strips its own. The build
# id note stays (debuggers find the symbols by it), and strip rewrites
# nothing else, so the bytes stay reproducible.
shipped_bundle() {
  local preset=$1 format=${2:-vst3}
  local shipped=$stage/bundles/$preset/$name.$format
  if [ ! -d "$shipped" ]; then
    mkdir -p "$(dirname "$shipped")"
    cp -R "$build/$preset/$name.$format" "$shipped"
    local strip=""
    case "$preset" in
      release) strip="strip" ;;
      linux-arm64) strip=aarch64-linux-gnu-strip ;;
    esac
    if [ -n "$strip" ]; then
      find "$shipped" -name '*.so' -type f -exec \
        "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note {} +
    fi
  fi
  echo "$shipped"
}

for preset in "${presets[@]}"; do
  cmp -s "$(shipped_bundle "$preset")/Contents/Resources/moduleinfo.json" "$moduleinfo" || {
    echo "release.sh: the $preset bundle's moduleinfo.json is not the Linux x86-64 build's" >&2
    exit 1
  }
done

# What INSTALL.txt says for each platform: where the files go, and on macOS
# what is signed and what a download meets.
install_text() {  # install_text PLATFORM
  local plugin=$grit_PRODUCT_NAME vendor=$grit_VENDOR
  printf '%s %s, the VST 3 plug-in "%s" by %s.\n\n' "$name" "$version" "$plugin" "$vendor"
  case "$1" in
    linux-*)
      printf 'Copy %s.vst3 into ~/.vst3/ (for you) or /usr/lib/vst3/ (for everyone),\n' "$name"
      printf 'and the files in presets/ into\n  ~/.vst3/presets/%s/%s/\n' "$vendor" "$plugin"
      printf 'or /usr/share/vst3/presets/%s/%s/.\n' "$vendor" "$plugin" ;;
    windows-*)
      printf 'The installer %s-%s-windows-x64-setup.exe does this for everyone.\n' "$name" "$version"
      printf 'By hand: copy %s.vst3 into %%LOCALAPPDATA%%\\Programs\\Common\\VST3\\ (for you)\n' "$name"
      printf 'or %%COMMONPROGRAMFILES%%\\VST3\\ (for everyone), and the files in presets\\ into\n'
      printf '  %%USERPROFILE%%\\Documents\\VST3 Presets\\%s\\%s\\\n' "$vendor" "$plugin" ;;
    macos)
      printf 'Copy %s.vst3 into ~/Library/Audio/Plug-Ins/VST3/ (for you) or\n' "$name"
      printf '/Library/Audio/Plug-Ins/VST3/ (for everyone), and the files in presets/ into\n'
      printf '  ~/Library/Audio/Presets/%s/%s/\n\n' "$vendor" "$plugin"
      cat <<EOF
The module is universal: x86_64 (macOS 10.13 and later) and arm64 (Apple
silicon, macOS 11 and later), built on Linux against a stand-in for the SDK.
What is signed: the arm64 slice carries the ad-hoc signature its linker
writes, which names no developer; the x86_64 slice is not signed; the bundle
as a whole is not signed (it has no Contents/_CodeSignature) and is not
notarised.

A bundle downloaded from the web carries the quarantine attribute, and a
host may refuse to load it while it does. Clear it before the host scans:

  xattr -dr com.apple.quarantine $name.vst3

If a host still refuses it, sign the bundle ad hoc on your Mac:

  codesign --force --sign - $name.vst3
EOF
      ;;
    all-platforms)
      printf 'One bundle for every platform: copy %s.vst3 into the VST 3 folder of yours\n' "$name"
      printf '(~/.vst3 on Linux, %%LOCALAPPDATA%%\\Programs\\Common\\VST3 on Windows,\n'
      printf '~/Library/Audio/Plug-Ins/VST3 on macOS), and the files in presets/ into\n'
      printf '"VST3 Presets/%s/%s" under your Documents folder on Windows,\n' "$vendor" "$plugin"
      printf '~/.vst3/presets/%s/%s/ on Linux and\n' "$vendor" "$plugin"
      printf '~/Library/Audio/Presets/%s/%s/ on macOS.\n' "$vendor" "$plugin"
      printf 'On macOS, clear the quarantine of a download first (the macOS archive\n'
      printf 'says what is signed):\n  xattr -dr com.apple.quarantine %s.vst3\n' "$name" ;;
  esac
  printf '\nThe plug-in is free software under the MIT licence (LICENSE.txt).\n'
  printf 'Bugs and questions: %s\n' "$grit_VENDOR_EMAIL"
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
  cp "$presets_dir"/*.vstpreset "$top/presets/"
  install_text "$platform" >"$top/INSTALL.txt"
  cp LICENSE "$top/LICENSE.txt"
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

# --- Debian packages --------------------------------------------------------------

# The copyright file of every package, in Debian's machine-readable format,
# which calls the MIT licence's text "Expat".
copyright_file() {
  cat <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: $name
Upstream-Contact: $grit_VENDOR <$grit_VENDOR_EMAIL>
Source: $grit_VENDOR_URL

Files: *
Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)
License: Expat

License: Expat
EOF
  # The licence's text from its first paragraph on, indented, with its blank
  # lines as " .".
  sed -n '/^Permission/,$p' LICENSE | sed 's/^$/./; s/^/ /'
}

# deb_control FORMAT: the fields and the description of that format's package.
deb_control() {
  case "$1" in
    vst3)
      # The package was called tb-demo-grit while it was the only one; this
      # one takes its files (Replaces), has it removed on install (Conflicts:
      # both hold the bundle in /usr/lib/vst3) and stands in for it in what
      # depends on the old name (Provides).
      cat <<EOF
Provides: $deb_name (= $version)
Conflicts: $deb_name
Replaces: $deb_name
Description: $grit_PRODUCT_NAME, a bit-crusher plug-in (VST 3)
 A mono audio effect: it lowers the effective sample rate by sample and
 hold, silences samples below a gate threshold and quantises the rest to a
 chosen bit depth. Three automatable parameters (sample rate ratio, bit
 depth, gate); no editor window, no latency.
 .
 This package holds the VST 3 plug-in, for hosts such as Ardour. The bundle
 is installed into /usr/lib/vst3, where Linux hosts look for system-wide
 VST 3 plug-ins, and its factory presets into
 /usr/share/vst3/presets/$grit_VENDOR/$grit_PRODUCT_NAME.
EOF
      ;;
    lv2)
      cat <<EOF
Description: $grit_PRODUCT_NAME, a bit-crusher plug-in (LV2)
 A mono audio effect: it lowers the effective sample rate by sample and
 hold, silences samples below a gate threshold and quantises the rest to a
 chosen bit depth. Three parameters (sample rate ratio, bit depth, gate);
 no editor window, no latency.
 .
 This package holds the LV2 plug-in, for hosts such as Ardour, Qtractor and
 Audacity; it sounds the same as the VST 3 plug-in. The bundle, with the
 factory presets in its description, is installed into /usr/lib/lv2.
EOF
      ;;
  esac
}

# deb_package FORMAT ARCH PRESET: the Debian package of one plug-in format
# for one architecture, tb-demo-grit-FORMAT_VERSION_ARCH.deb: the bundle that
# PRESET built, and what cmake --install puts beside it in that format's
# install component (the VST 3 bundle's presets).
deb_package() {
  local format=$1 arch=$2 preset=$3
  local package=$deb_name-$format root=$stage/deb-$format-$arch
  # The system layout from the Linux x86-64 build (a cross build does not
  # install), with the bundle replaced by the one this architecture ships.
  DESTDIR=$root cmake --install "$x64" --prefix /usr --component "$format" >/dev/null
  local folder=$root/usr/lib/$format
  rm -rf "${folder:?}/$name.$format"
  cp -R "$(shipped_bundle "$preset" "$format")" "$folder/"

  local doc=$root/usr/share/doc/$package
  mkdir -p "$doc"
  copyright_file >"$doc/copyright"
  gzip -9 -n <packaging/changelog >"$doc/changelog.gz"

  # The newest glibc symbol version the modules ask for.
  local glibc
  glibc=$(find "$folder" -name '*.so' -exec readelf -V -W {} + | grep -o 'GLIBC_[0-9.]*' |
    sed 's/GLIBC_//' | sort -uV | tail -n 1)
  normalise "$root/usr"
  # No file is executable, as in Debian's own packages: the shared objects
  # are mapped by the hosts, never run.
  find "$root/usr" -type f -exec chmod 0644 {} +
  mkdir -p "$root/DEBIAN"
  (cd "$root" && find usr -type f | LC_ALL=C sort | xargs -d '\n' md5sum) >"$root/DEBIAN/md5sums"
  local size
  size=$(du -sk --apparent-size "$root/usr" | cut -f1)
  {
    cat <<EOF
Package: $package
Source: $deb_name
Version: $version
Architecture: $arch
Maintainer: $grit_VENDOR <$grit_VENDOR_EMAIL>
Installed-Size: $size
Depends: libc6 (>= $glibc)
Section: sound
Priority: optional
Homepage: $grit_VENDOR_URL
EOF
    deb_control "$format"
  } >"$root/DEBIAN/control"
  normalise "$root/DEBIAN"
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  dpkg-deb --root-owner-group --threads-max=1 -Zxz -z9 --build "$root" \
    "$out/${package}_${version}_$arch.deb" >/dev/null
}

# --- the artefacts ----------------------------------------------------------------

banner "packing into $out"
rm -f "$out"/$name-*.tar.gz "$out"/$name-*.zip "$out"/$name-*-setup.exe "$out"/$deb_name*.deb \
  "$out/SHA256SUMS"

tar_gz "$(stage_archive linux-x86_64 "$(shipped_bundle release)")" \
  "$out/$name-$version-linux-x86_64.tar.gz"
zip_up "$(stage_archive windows-x64 "$(shipped_bundle windows)")" \
  "$out/$name-$version-windows-x64.zip"
zip_up "$(stage_archive macos "$(shipped_bundle macos)")" "$out/$name-$version-macos.zip"
merged=("$(shipped_bundle release)" "$(shipped_bundle windows)" "$(shipped_bundle macos)")
if has_preset linux-arm64; then
  tar_gz "$(stage_archive linux-aarch64 "$(shipped_bundle linux-arm64)")" \
    "$out/$name-$version-linux-aarch64.tar.gz"
  merged+=("$(shipped_bundle linux-arm64)")
fi
zip_up "$(stage_archive all-platforms "${merged[@]}")" "$out/$name-$version-all-platforms.zip"

installer=$stage/installer
mkdir -p "$installer/bundle" "$installer/presets"
cp -R "$(shipped_bundle windows)" "$installer/bundle/"
cp "$presets_dir"/*.vstpreset "$installer/presets/"
cp LICENSE "$installer/LICENSE.txt"
# NSIS stores each file's time; fixed ones keep the installer's bytes the
# same from run to run.
normalise "$installer"
packaging/windows/make-installer.sh --stage "$installer" \
  --out "$out/$name-$version-windows-x64-setup.exe" >/dev/null

deb_package vst3 amd64 release
has_preset linux-arm64 && deb_package vst3 arm64 linux-arm64
# >>> LV2. Once the preset builds make <build>/tb_demo_grit.lv2 and its
# install rule is `grit_install_folder(lv2 lv2 DIRECTORY ...)`, the packages
# tb-demo-grit-lv2 are these two calls (tools/test-release.sh then checks
# them: add lv2 to its deb_formats):
#   deb_package lv2 amd64 release
#   has_preset linux-arm64 && deb_package lv2 arm64 linux-arm64
# <<< LV2

(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum >SHA256SUMS)
banner "release $version (SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH) in $out"
(cd "$out" && ls -l --time-style=+ | tail -n +2 | awk '{printf "  %10s  %s\n", $5, $NF}')
