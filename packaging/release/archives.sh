# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# shellcheck disable=SC2154,SC2088
# The archives stage of tools/release.sh, which sources this file:
#
#   pack_archives   one archive per platform, and the all-platforms zip
#
# An archive holds one folder, NAME-VERSION-PLATFORM, with the VST 3 bundle,
# its factory presets, the CLAP plug-in (a file, on macOS a bundle),
# INSTALL.txt and LICENSE.txt; a Linux one holds the LV2 bundle beside them.
# The all-platforms zip holds neither an LV2 bundle nor a CLAP plug-in: its
# point is one bundle for every platform, and each of those formats holds one
# platform's binary. It reads out, packing, name,
# version, factory_presets and the grit_ variables from release.sh, and
# shipped_bundle and normalise from bundles.sh.

# What INSTALL.txt says for each platform: where the files go, and on macOS
# what is signed and what a download meets.
install_text() {  # install_text PLATFORM
  local plugin=$grit_PRODUCT_NAME vendor=$grit_VENDOR
  case "$1" in
    linux-*)
      printf '%s %s, the plug-in "%s" by %s,\n' "$name" "$version" "$plugin" "$vendor"
      printf 'as VST 3 (%s.vst3), LV2 (%s.lv2) and CLAP (%s.clap), which\nsound the same.\n\n' "$name" "$name" "$name"
      printf 'VST 3: copy %s.vst3 into ~/.vst3/ (for you) or /usr/lib/vst3/ (for\n' "$name"
      printf 'everyone), and the files in presets/ into\n  ~/.vst3/presets/%s/%s/\n' "$vendor" "$plugin"
      printf 'or /usr/share/vst3/presets/%s/%s/.\n\n' "$vendor" "$plugin"
      printf 'LV2, for hosts that load no VST 3 (Qtractor, Audacity): copy\n'
      printf '%s.lv2 into ~/.lv2/ (for you) or /usr/lib/lv2/ (for everyone);\n' "$name"
      printf 'its factory presets are inside it.\n' ;;
    all-platforms)
      printf '%s %s, the VST 3 plug-in "%s" by %s.\n\n' "$name" "$version" "$plugin" "$vendor" ;;
    *)
      printf '%s %s, the plug-in "%s" by %s,\n' "$name" "$version" "$plugin" "$vendor"
      printf 'as VST 3 (%s.vst3) and as CLAP (%s.clap), which sound the same.\n\n' "$name" "$name" ;;
  esac
  case "$1" in
    windows-*)
      if [ -d "$build/windows-arm64" ]; then
        printf 'The bundle holds the module for Windows x64 (Contents\\x86_64-win) and\n'
        printf 'for Windows on ARM (Contents\\arm64-win): each host loads its own, an\n'
        printf 'ARM64EC host the x64 one.\n\n'
      fi
      printf 'The installer %s-%s-windows-x64-setup.exe does this for everyone.\n' "$name" "$version"
      printf 'By hand: copy %s.vst3 into %%LOCALAPPDATA%%\\Programs\\Common\\VST3\\ (for you)\n' "$name"
      printf 'or %%COMMONPROGRAMFILES%%\\VST3\\ (for everyone), and the files in presets\\ into\n'
      printf '  %%USERPROFILE%%\\Documents\\VST3 Presets\\%s\\%s\\\n' "$vendor" "$plugin" ;;
    macos)
      printf 'Copy %s.vst3 into ~/Library/Audio/Plug-Ins/VST3/ (for you) or\n' "$name"
      printf '/Library/Audio/Plug-Ins/VST3/ (for everyone), and the files in presets/ into\n'
      printf '  ~/Library/Audio/Presets/%s/%s/\n\n' "$vendor" "$plugin"
      cat <<TEXT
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
TEXT
      ;;
    all-platforms)
      printf 'One bundle for every platform: copy %s.vst3 into the VST 3 folder of yours\n' "$name"
      printf '(~/.vst3 on Linux, %%LOCALAPPDATA%%\\Programs\\Common\\VST3 on Windows,\n'
      printf '~/Library/Audio/Plug-Ins/VST3 on macOS), and the files in presets/ into\n'
      printf '"VST3 Presets/%s/%s" under your Documents folder on Windows,\n' "$vendor" "$plugin"
      printf '~/.vst3/presets/%s/%s/ on Linux and\n' "$vendor" "$plugin"
      printf '~/Library/Audio/Presets/%s/%s/ on macOS.\n' "$vendor" "$plugin"
      printf 'On macOS, clear the quarantine of a download first (the macOS archive\n'
      printf 'says what is signed):\n  xattr -dr com.apple.quarantine %s.vst3\n' "$name"
      printf '\nThe LV2 plug-in, for Linux hosts that load no VST 3, is in the Linux\n'
      printf 'archives and packages: an LV2 bundle holds one processor'"'"'s binary.\n' ;;
  esac
  # The CLAP plug-in of a single platform's archive; it sounds the same.
  case "$1" in
    linux-*)
      printf '\nCLAP, for hosts such as Bitwig Studio, REAPER and Qtractor: copy\n'
      printf '%s.clap into ~/.clap/ (for you) or /usr/lib/clap/ (for everyone).\n' "$name" ;;
    windows-*)
      printf '\nCLAP, for hosts such as Bitwig Studio, REAPER, FL Studio and Studio One:\n'
      printf 'the installer puts %s.clap into %%COMMONPROGRAMFILES%%\\CLAP\\; by hand, copy\n' "$name"
      printf 'it there or into %%LOCALAPPDATA%%\\Programs\\Common\\CLAP\\ (for you).\n' ;;
    macos)
      printf '\nCLAP, for hosts such as Bitwig Studio, REAPER and Studio One: copy the\n'
      printf 'bundle %s.clap into ~/Library/Audio/Plug-Ins/CLAP/ (for you) or\n' "$name"
      printf '/Library/Audio/Plug-Ins/CLAP/ (for everyone). What is said above of\n'
      printf '%s.vst3 holds for it too:\n\n  xattr -dr com.apple.quarantine %s.clap\n' "$name" "$name" ;;
  esac
  printf '\nThe plug-in is free software under the MIT licence (LICENSE.txt).\n'
  printf 'Bugs and questions: %s\n' "$grit_VENDOR_EMAIL"
}

# archive_folder PLATFORM BUNDLE...: the folder an archive holds, the bundles
# of one name merged into one (the all-platforms zip's tb_demo_grit.vst3
# holds every platform's folder).
archive_folder() {
  local platform=$1
  shift
  local top=$packing/archive/$name-$version-$platform
  mkdir -p "$top/presets"
  local b
  for b in "$@"; do
    if [ -d "$b" ]; then
      mkdir -p "$top/$(basename "$b")"
      cp -R "$b/." "$top/$(basename "$b")/"
    else
      cp "$b" "$top/"
    fi
  done
  cp "$factory_presets"/*.vstpreset "$top/presets/"
  install_text "$platform" >"$top/INSTALL.txt"
  cp LICENSE "$top/LICENSE.txt"
  echo "$top"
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

pack_archives() {
  banner "archives"
  local archive=$out/$name-$version
  tar_gz "$(archive_folder linux-x86_64 "$(shipped_bundle release)" \
    "$(shipped_bundle release lv2)" "$(shipped_bundle release clap)")" "$archive-linux-x86_64.tar.gz"
  # The Windows archive holds the ARM64 module beside the x64 one, in one
  # bundle (the build exists when the tree has the windows-arm64 preset).
  local windows=("$(shipped_bundle windows)")
  [ -d "$build/windows-arm64" ] && windows+=("$(shipped_bundle windows-arm64)")
  zip_up "$(archive_folder windows-x64 "${windows[@]}" "$(shipped_bundle windows clap)")" \
    "$archive-windows-x64.zip"
  zip_up "$(archive_folder macos "$(shipped_bundle macos)" "$(shipped_bundle macos clap)")" \
    "$archive-macos.zip"
  local merged=("$(shipped_bundle release)" "${windows[@]}" "$(shipped_bundle macos)")
  if has_preset linux-arm64; then
    tar_gz "$(archive_folder linux-aarch64 "$(shipped_bundle linux-arm64)" \
      "$(shipped_bundle linux-arm64 lv2)" "$(shipped_bundle linux-arm64 clap)")" \
      "$archive-linux-aarch64.tar.gz"
    merged+=("$(shipped_bundle linux-arm64)")
  fi
  zip_up "$(archive_folder all-platforms "${merged[@]}")" "$archive-all-platforms.zip"
}
