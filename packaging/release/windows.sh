# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# shellcheck disable=SC2154
# The installer stage of tools/release.sh, which sources this file:
#
#   pack_installer   NAME-VERSION-windows-x64-setup.exe, by
#                    packaging/windows/make-installer.sh
#
# The installer puts down the one bundle with both Windows modules,
# Contents/x86_64-win and (when built) Contents/arm64-win: it is an x64
# program, which Windows 11 on ARM runs under its x64 emulation, and each
# host there loads the module of its own processor.
#
# It reads out, packing, name, version and factory_presets from release.sh,
# and shipped_bundle and normalise from bundles.sh.

pack_installer() {
  banner "Windows installer"
  local files=$packing/installer
  mkdir -p "$files/bundle" "$files/presets" "$files/clap"
  cp -R "$(shipped_bundle windows)" "$files/bundle/"
  cp "$(shipped_bundle windows clap)" "$files/clap/"
  if [ -d "$build/windows-arm64" ]; then
    cp -R "$(shipped_bundle windows-arm64)/." "$files/bundle/$name.vst3/"
  fi
  cp "$factory_presets"/*.vstpreset "$files/presets/"
  cp LICENSE "$files/LICENSE.txt"
  # NSIS stores each file's time; fixed ones keep the installer's bytes the
  # same from run to run.
  normalise "$files"
  packaging/windows/make-installer.sh --from "$files" \
    --out "$out/$name-$version-windows-x64-setup.exe" >/dev/null
}
