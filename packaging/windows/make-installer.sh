#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Windows installer (packaging/windows/installer.nsi) with NSIS.
#
#   packaging/windows/make-installer.sh --from DIR --out FILE.exe [--version V]
#
# DIR holds what the installer puts down: bundle/tb_demo_grit.vst3 (the
# Windows bundle), presets/*.vstpreset, LICENSE.txt and, when it has one,
# clap/tb_demo_grit.clap (the CLAP plug-in, for %COMMONPROGRAMFILES%\CLAP).
# The version is the product's (cmake/GritProduct.cmake) unless --version
# gives another (the release checks make an older one to upgrade from). The
# files' times go into the installer, so give them fixed ones for a
# reproducible build.
# The grit_ variables come from cmake/GritProduct.cmake, through eval.
# shellcheck disable=SC2154
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

from="" out="" version=""
while [ $# -gt 0 ]; do
  case "$1" in
    --from) from=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    *) sed -n '4p' "$0" | sed 's/^#   /usage: /' >&2; exit 2 ;;
  esac
done
[ -n "$from" ] && [ -n "$out" ] || { sed -n '4p' "$0" | sed 's/^#   /usage: /' >&2; exit 2; }
command -v makensis >/dev/null || { echo "make-installer.sh: install the Debian package nsis" >&2; exit 2; }
eval "$(cmake -P "$here/../../cmake/GritProduct.cmake")"
version=${version:-$grit_VERSION}
from=$(cd "$from" && pwd)
bundle=$from/bundle/$grit_MODULE_NAME.vst3
[ -d "$bundle" ] || { echo "make-installer.sh: no $bundle" >&2; exit 2; }

lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT

# win PATH: a path under a folder of DIR, with the Windows separator.
win() { printf '%s' "${1//\//\\}"; }

# The install lines write every file of a folder of DIR under a target
# folder; the uninstall lines delete exactly those files, then the folders
# deepest first, each only if it is empty by then.
list_folder() {  # list_folder SOURCE TARGET
  local source=$1 target=$2 dir rel file
  while IFS= read -r dir; do
    rel=${dir#.}
    echo "SetOutPath \"$target$(win "$rel")\"" >>"$lists/install.nsh"
    while IFS= read -r file; do
      echo "File \"$source$rel/$file\"" >>"$lists/install.nsh"
      echo "Delete \"$target$(win "$rel")\\$file\"" >>"$lists/uninstall.nsh"
    done < <(cd "$source/$dir" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
  done < <(cd "$source" && find . -type d | LC_ALL=C sort)
  (cd "$source" && find . -type d | LC_ALL=C sort -r) | while IFS= read -r dir; do
    echo "RMDir \"$target$(win "${dir#.}")\"" >>"$lists/uninstall.nsh"
  done
}
: >"$lists/install.nsh"
: >"$lists/uninstall.nsh"
list_folder "$from/bundle/$grit_MODULE_NAME.vst3" "\$COMMONFILES64\\VST3\\$grit_MODULE_NAME.vst3"
list_folder "$from/presets" "\$APPDATA\\VST3 Presets\\$grit_VENDOR\\$grit_PRODUCT_NAME"
# The CLAP plug-in is one file in the folder CLAP hosts scan; installer.nsi
# removes the folder on uninstall if it made it (CLAP defined).
clap=$from/clap/$grit_MODULE_NAME.clap
clap_define=()
if [ -f "$clap" ]; then
  echo "SetOutPath \"\$COMMONFILES64\\CLAP\"" >>"$lists/install.nsh"
  echo "File \"$clap\"" >>"$lists/install.nsh"
  echo "Delete \"\$COMMONFILES64\\CLAP\\$grit_MODULE_NAME.clap\"" >>"$lists/uninstall.nsh"
  clap_define=(-DCLAP)
fi

size_kb=$(( ($(find "$from/bundle" "$from/presets" ${clap_define:+"$from/clap"} -type f -printf '%s\n' |
  awk '{ s += $1 } END { print s }') + 1023) / 1024 ))

makensis -V2 -INPUTCHARSET UTF8 \
  -DVERSION="$version" -DVENDOR="$grit_VENDOR" -DVENDOR_URL="$grit_VENDOR_URL" \
  -DPRODUCT="$grit_PRODUCT_NAME" -DMODULE="$grit_MODULE_NAME" \
  -DFROM="$from" -DFILES="$lists/install.nsh" -DUNFILES="$lists/uninstall.nsh" \
  -DSIZE_KB="$size_kb" -DOUTFILE="$(realpath -m "$out")" "${clap_define[@]}" \
  "$here/installer.nsi"
