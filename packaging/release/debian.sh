# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# shellcheck disable=SC2154
# The Debian packages stage of tools/release.sh, which sources this file:
#
#   pack_debian                      the packages of every format and
#                                    architecture
#   deb_package FORMAT ARCH PRESET   tb-demo-grit-FORMAT_VERSION_ARCH.deb
#
# One binary package per plug-in format, as Debian ships plug-in collections;
# each carries the licence as a machine-readable copyright file and, as its
# changelog.gz, the Debian changelog that packaging/changelog.py makes from
# CHANGELOG.md (debian_changelog, which build.sh's checks use too). It reads out, build, packing,
# name, version, deb_name and the grit_ variables from release.sh, and
# shipped_bundle and normalise from bundles.sh.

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

# The Debian changelog of every package, from CHANGELOG.md: the same bytes
# for the same file, whenever it runs.
debian_changelog() {
  python3 packaging/changelog.py CHANGELOG.md "$deb_name" "$grit_VENDOR <$grit_VENDOR_EMAIL>"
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
    clap)
      cat <<EOF
Description: $grit_PRODUCT_NAME, a bit-crusher plug-in (CLAP)
 A mono audio effect: it lowers the effective sample rate by sample and
 hold, silences samples below a gate threshold and quantises the rest to a
 chosen bit depth. Three automatable parameters (sample rate ratio, bit
 depth, gate), applied at the sample an automation point names; no editor
 window, no latency.
 .
 This package holds the CLAP plug-in, for hosts such as Bitwig Studio,
 REAPER and Qtractor; it sounds the same as the VST 3 and LV2 plug-ins. The
 plug-in file is installed into /usr/lib/clap, where CLAP hosts look.
EOF
      ;;
  esac
}

# deb_package FORMAT ARCH PRESET: the Debian package of one plug-in format
# for one architecture, tb-demo-grit-FORMAT_VERSION_ARCH.deb: the bundle that
# PRESET built (the CLAP plug-in is one file), and what cmake --install puts
# beside it in that format's install component (the VST 3 bundle's presets).
deb_package() {
  local format=$1 arch=$2 preset=$3
  local package=$deb_name-$format root=$packing/deb-$format-$arch
  # The system layout from the Linux x86-64 build (a cross build does not
  # install), with the bundle replaced by the one this architecture ships.
  DESTDIR=$root cmake --install "$build/release" --prefix /usr --component "$format" >/dev/null
  local folder=$root/usr/lib/$format
  rm -rf "${folder:?}/$name.$format"
  mkdir -p "$folder"
  cp -R "$(shipped_bundle "$preset" "$format")" "$folder/"

  local doc=$root/usr/share/doc/$package
  mkdir -p "$doc"
  copyright_file >"$doc/copyright"
  debian_changelog | gzip -9 -n >"$doc/changelog.gz"

  # The newest glibc symbol version the modules ask for.
  local glibc
  glibc=$(find "$folder" \( -name '*.so' -o -name '*.clap' \) -type f -exec readelf -V -W {} + |
    grep -o 'GLIBC_[0-9.]*' |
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


pack_debian() {
  banner "Debian packages"
  local format
  for format in vst3 lv2 clap; do
    deb_package "$format" amd64 release
    if has_preset linux-arm64; then deb_package "$format" arm64 linux-arm64; fi
  done
}
