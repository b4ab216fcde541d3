# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The Windows ARM64 checks of tools/check-binaries.sh (PE, read with
# llvm-objdump: binutils 2.40 cannot read an ARM64 DLL's imports whole): the
# VST 3 module in Contents/arm64-win, where native ARM64 hosts look.
#
#   check_windows_arm64
#
# The imports are checked name by name against the list below, the same
# names the x64 module imports: a new call in the module fails here even if
# it was added to the import definitions (cmake/windows-arm64/) too.
# shellcheck disable=SC2046,SC2086,SC2154

# Every DLL:name the module may import, sorted.
windows_arm64_imports="kernel32.dll:GetModuleFileNameA kernel32.dll:GetModuleHandleExA \
msvcrt.dll:calloc msvcrt.dll:free msvcrt.dll:malloc msvcrt.dll:memcpy msvcrt.dll:memset \
msvcrt.dll:sprintf msvcrt.dll:strlen msvcrt.dll:strrchr"

check_windows_arm64() {
  need objdump llvm llvm-objdump
  local dll=$bundle/Contents/arm64-win/$name.vst3
  layout arm64-win $name.vst3
  [ -f "$dll" ] || return

  # The COFF header from the file's bytes: "PE\0\0" at e_lfanew, then the
  # machine (IMAGE_FILE_MACHINE_ARM64 is 0xAA64) and the optional header's
  # magic (0x20B for PE32+).
  local at signature machine magic
  at=$(od -An -tu4 -j60 -N4 "$dll" | tr -d ' ')
  signature=$(od -An -tx1 -j"${at:-0}" -N4 "$dll" | tr -d ' ')
  machine=$(od -An -tx2 -j$((${at:-0} + 4)) -N2 "$dll" | tr -d ' ')
  magic=$(od -An -tx2 -j$((${at:-0} + 24)) -N2 "$dll" | tr -d ' ')
  check pe.format "signature $signature, machine 0x$machine, optional header 0x$magic" \
    is_equal "$signature $machine $magic" "50450000 aa64 020b"

  local dump
  dump=$($objdump -p "$dll" 2>/dev/null)
  local characteristics
  characteristics=$(echo "$dump" | sed -n 's/^Characteristics 0x\([0-9a-fA-F]*\).*/\1/p' | head -n 1)
  check pe.dll "Characteristics 0x$characteristics" \
    test $(( 0x${characteristics:-0} & 0x2000 )) -ne 0

  # Export names: the rows under "Ordinal RVA Name" that have a name.
  local exports
  exports=$(echo "$dump" | awk '/^Export Table:/ { f = 1; next } f && /^ *Ordinal +RVA +Name/ { g = 1; next }
    g && NF == 3 { print $3 } g && NF == 0 { exit }' | words)
  check pe.exports "$exports" is_equal "$exports" "DllMain GetPluginFactory"

  # Imports as DLL:name, the DLL in lower case (the loader ignores its case).
  local imports
  imports=$(echo "$dump" | awk '/DLL Name:/ { dll = tolower($3); next }
    dll != "" && /^ *Hint/ { next } dll != "" && NF == 2 && $1 ~ /^[0-9]+$/ { print dll ":" $2; next }
    NF == 0 { dll = "" }' | words)
  check pe.imports "$(echo "$imports" | wc -w) names: ${imports:-none}" \
    is_equal "$imports" "$(echo "$windows_arm64_imports" | words)"

  # The unwind tables: the exception directory (entry 3) names .pdata, and
  # the section is there, so that a host's crash handler can unwind through
  # the module's frames.
  local exception sections
  exception=$(echo "$dump" | awk '$1 == "Entry" && $2 == "3" { print $4 }')
  sections=$($objdump -h "$dll" 2>/dev/null | awk '$1 ~ /^[0-9]+$/ { print $2 }' | words)
  check pe.pdata "exception directory size 0x${exception:-none}; sections: $sections" \
    unwind_tables_present "${exception:-0}" $sections
}

# unwind_tables_present SIZE SECTION...: the exception directory's size (hex)
# is not zero and one of the sections is .pdata.
unwind_tables_present() {
  [[ $1 =~ ^[0-9a-fA-F]+$ ]] && [ $((16#$1)) -gt 0 ] || return 1
  shift
  [[ " $* " == *" .pdata "* ]]
}
