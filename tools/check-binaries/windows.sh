# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The Windows checks of tools/check-binaries.sh (PE): the VST 3 module in
# Contents/x86_64-win, or the CLAP plug-in (a DLL named .clap), a DLL that
# imports from KERNEL32 and one C runtime.
#
#   check_windows
# shellcheck disable=SC2046,SC2086,SC2154

check_windows() {
  need objdump binutils-mingw-w64-x86-64 x86_64-w64-mingw32-objdump
  need pe_nm binutils-mingw-w64-x86-64 x86_64-w64-mingw32-nm
  local dll want_exports
  if [ "$format" = clap ]; then
    dll=$bundle
    want_exports="clap_entry"
    check layout.module "$name.clap" is_file "$dll"
  else
    dll=$bundle/Contents/x86_64-win/$name.vst3
    want_exports="DllMain GetPluginFactory"
    layout x86_64-win $name.vst3
  fi
  [ -f "$dll" ] || return

  local dump format
  dump=$($objdump -p "$dll")
  format=$($objdump -f "$dll" | sed -n 's/.*file format //p')
  check pe.format "$format" is_equal "$format" "pei-x86-64"
  # IMAGE_FILE_DLL is bit 0x2000 of the file header's characteristics.
  local characteristics
  characteristics=$(echo "$dump" | sed -n 's/^Characteristics 0x\([0-9a-fA-F]*\).*/\1/p' | head -n 1)
  check pe.dll "Characteristics 0x$characteristics" \
    test $(( 0x${characteristics:-0} & 0x2000 )) -ne 0

  # The name table follows "[Ordinal/Name Pointer] Table" up to the next blank line.
  local exports imports
  exports=$(echo "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' | words)
  check pe.exports "$exports" is_equal "$exports" "$want_exports"
  imports=$(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | words)
  # The module's exp and log are its own (crmath): MinGW's are neither
  # imported nor linked in from its static runtime, where they would show in
  # the symbol table (when the DLL keeps one). Imported names are the last
  # word of the lines under "Member-Name".
  local names defined
  names=$(echo "$dump" | awk '/DLL Name:/ { f = 1; next } f && /^$/ { f = 0 }
    f && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print $NF }' | words)
  defined=$($pe_nm --defined-only "$dll" 2>/dev/null | awk '{print $NF}' | words)
  check pe.no-exp-log "$(echo "$names" | wc -w) imported names, $(echo "$defined" | wc -w) symbols" \
    none_in "exp log" $names $defined
  check pe.imports "$imports" kernel32_and_one_crt $(echo "$imports" | tr '[:upper:]' '[:lower:]')
}

# kernel32_and_one_crt DLL...: the DLL names (lower case, sorted) are
# KERNEL32 and one C runtime: the old msvcrt that Debian's MinGW-w64 links,
# or the UCRT's api sets that a ucrt toolchain links instead. The loader
# matches DLL names without regard to case.
kernel32_and_one_crt() {
  local dlls=" $* "
  [[ $dlls == *" kernel32.dll "* ]] || return 1
  dlls=${dlls/ kernel32.dll / }
  is_equal "$dlls" " msvcrt.dll " && return
  set -- $dlls
  [ $# -gt 0 ] && all_match '^api-ms-win-crt-[a-z0-9-]+\.dll$' "$@"
}
