# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The macOS checks of tools/check-binaries.sh (Mach-O): the universal VST 3
# module or CLAP plug-in in its bundle's Contents/MacOS, each slice's header,
# load commands, exports and imports, its code signature (grit-macho), and
# the bundle's Info.plist and PkgInfo.
#
# Slices, load commands and symbols are read with LLVM's tools: a reader
# independent of the Mach-O loader through which the behavioural tests run
# the module, so that a fault the loader tolerates still shows here. Only
# the code signature, which no Debian tool verifies, is grit-macho's.
#
#   check_macos [libSystem.tbd]   the stub every import must be listed in;
#                                 by default our own (macho/macos-sdk-shim)
# shellcheck disable=SC2086,SC2154

# The slices of the universal module and the oldest macOS of each, read by
# check_macos from the one place they are written (cmake/GritMacos.cmake).
macos_slices="x86_64 arm64"
declare -A macos_minimum=()
# grit-macho verify-signature's lines, one per slice ("ARCH: STATUS; ..."),
# read by check_macos_slice.
macos_signatures=""

# check_macos_slice ARCH FILE TBD: one slice of the universal module.
check_macos_slice() {
  local arch=$1 dylib=$2 tbd=$3
  local header filetype cputype
  header=$($llvm_objdump --macho --private-header --arch="$arch" "$dylib" | tail -n 1)
  filetype=$(echo "$header" | awk '{print $1, $2, $5}')
  cputype=$(echo "$arch" | tr '[:lower:]' '[:upper:]')
  check macho.$arch.format "$filetype" is_equal "$filetype" "MH_MAGIC_64 $cputype DYLIB"

  local commands minimum install_name libraries
  commands=$($llvm_objdump --macho --private-headers --arch="$arch" "$dylib")
  # For 10.13, below 10.14, the linker writes LC_VERSION_MIN_MACOSX rather
  # than LC_BUILD_VERSION; accept either.
  minimum=$(echo "$commands" | awk '
    /cmd LC_VERSION_MIN_MACOSX/ { v = 1 } v && $1 == "version" { print $2; exit }
    /cmd LC_BUILD_VERSION/ { b = 1 } b && $1 == "minos" { print $2; exit }')
  check macho.$arch.minimum-os "macOS ${minimum:-unknown}" is_equal "$minimum" "${macos_minimum[$arch]}"
  install_name=$(echo "$commands" | awk '/cmd LC_ID_DYLIB/ { f = 1 } f && $1 == "name" { print $2; exit }')
  check macho.$arch.install-name "${install_name:-no LC_ID_DYLIB}" \
    all_match "(^|/)$name\.$format/Contents/MacOS/$name\$" "$install_name"
  libraries=$(echo "$commands" | awk '/cmd LC_(LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD)_DYLIB/ { f = 1 }
    f && $1 == "name" { print $2; f = 0 }' | words)
  check macho.$arch.libraries "$libraries" is_equal "$libraries" "/usr/lib/libSystem.B.dylib"

  local exports undefined
  exports=$($llvm_nm -g --defined-only --arch="$arch" "$dylib" | awk '{print $NF}' | words)
  local want_exports="_GetPluginFactory _TCharToD _bundleEntry _bundleExit"
  [ "$format" = clap ] && want_exports="_clap_entry"
  check macho.$arch.exports "$exports" is_equal "$exports" "$want_exports"
  undefined=$($llvm_nm -u --arch="$arch" "$dylib" | awk '{print $NF}' | words)
  # The module's exp and log are its own (crmath): none from libSystem.
  check macho.$arch.no-exp-log "$(echo "$undefined" | wc -w) imports" none_in "_exp _log" $undefined
  local missing
  missing=$(words_not_in "$(python3 "$parts/tbd_symbols.py" "$tbd" "$arch")" $undefined)
  check macho.$arch.imports-in-libsystem \
    "$(echo "$undefined" | wc -w) imports${missing:+, not in $(basename "$tbd"): $missing}" \
    is_equal "$missing" ""
  # Only names known to exist in every Mac's libSystem for the module's
  # CPUs: the table of macho/README.md.
  local documented undocumented detail="every import in macho/README.md"
  documented=$(sed -n '/^## The macOS imports/,/^## [^T]/p' "$here/../macho/README.md" |
    sed -n 's/^| `\([^`]*\)` |.*/\1/p' | words)
  undocumented=$(words_not_in "$documented" $undefined)
  [ -z "$undocumented" ] || detail="not in macho/README.md: $undocumented"
  check macho.$arch.imports-documented "$detail" \
    test -z "$undocumented" -a -n "$documented"

  # Apple silicon runs no unsigned code: the linker signs the arm64 slice ad
  # hoc, and nothing may change the slice after that. An x86_64 slice may go
  # unsigned; a signature it has must hold.
  local signature status
  signature=$(echo "$macos_signatures" | sed -n "s/^$arch: //p")
  status=${signature%%;*}
  check macho.$arch.signature "${signature:-no line from grit-macho}" \
    all_in "signed unsigned" "${status:-none}"
}

check_macos() {
  need llvm_objdump llvm-14 llvm-objdump
  need llvm_nm llvm-14 llvm-nm
  need llvm_lipo llvm-14 llvm-lipo
  eval "$($cmake -P "$here/../cmake/GritMacos.cmake")"
  macos_minimum=([x86_64]=$grit_MACOS_MIN_X86_64 [arm64]=$grit_MACOS_MIN_ARM64)
  local tbd=${1:-$here/../macho/macos-sdk-shim/usr/lib/libSystem.tbd}
  local dylib=$bundle/Contents/MacOS/$name identifier=$grit_BUNDLE_ID_ROOT.$name
  if [ "$format" = clap ]; then
    # A CLAP bundle needs no Resources folder; its identifier is its own.
    check layout.module "Contents/MacOS/$name" is_file "$dylib"
    identifier=$grit_CLAP_ID.clap
  else
    layout MacOS $name
  fi
  [ -f "$dylib" ] || return
  # grit-macho checks code signatures with the Mach-O loader's own code:
  # $GRIT_MACHO, else the one on the PATH, else the release build's.
  local grit_macho
  if grit_macho=$(tool ${GRIT_MACHO:+"$GRIT_MACHO"} grit-macho "$here/../build/release/macho/grit-macho"); then
    macos_signatures=$("$grit_macho" verify-signature "$dylib" 2>&1)
  else
    macos_signatures=$(printf '%s: no grit-macho to check it (build the release preset, or set GRIT_MACHO)\n' $macos_slices)
  fi

  local archs arch
  archs=$($llvm_lipo -archs "$dylib" 2>&1 | words)
  check macho.universal "slices: $archs" is_equal "$archs" "$(echo $macos_slices | words)"
  for arch in $macos_slices; do
    all_in "$archs" "$arch" && check_macos_slice "$arch" "$dylib" "$tbd"
  done

  # Info.plist: the product's facts (cmake/GritProduct.cmake) and, as the
  # minimum system, the lowest slice's.
  local plist_report plist_status pkginfo
  plist_report=$(python3 "$parts/info_plist.py" "$bundle/Contents/Info.plist" "$name" \
    "$identifier" "$grit_VERSION" "${macos_minimum[x86_64]}")
  plist_status=$?
  check bundle.info-plist "$plist_report" test $plist_status -eq 0
  pkginfo=$(cat "$bundle/Contents/PkgInfo" 2>/dev/null)
  check bundle.pkginfo "${pkginfo:-missing}" is_equal "$pkginfo" "BNDL????"
}
