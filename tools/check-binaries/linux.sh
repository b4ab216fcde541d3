# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# The Linux checks of tools/check-binaries.sh (ELF), for either format: the
# VST 3 module in Contents/PLATFORM_DIR of a .vst3 bundle, the LV2
# plug-in's binary at the top of a .lv2 bundle, or the CLAP plug-in (a .clap
# library). All are shared objects of this processor that link the C library
# alone.
#
#   check_linux PLATFORM_DIR MACHINE   the bundle folder of the processor and
#                                      the Machine line readelf prints for it
# shellcheck disable=SC2086,SC2154

# check_elf SO MACHINE EXPORTS: the file is a 64-bit shared object for
# MACHINE, needs libc.so.6 and nothing else, has no SONAME (nothing links
# against a plug-in) and exports the words of EXPORTS alone.
check_elf() {
  local so=$1 machine=$2 want_exports=$3
  need readelf binutils readelf
  need nm binutils nm

  local header kind matched
  header=$($readelf -h "$so")
  kind=$(echo "$header" | sed -n 's/^ *\(Class\|Type\|Machine\): *//p' | tr '\n' ',' | sed 's/,/, /g; s/, $//')
  matched=$(echo "$header" | grep -c -E "Class: +ELF64\$|Type: +DYN |Machine: +$machine\$")
  check elf.format "$kind" test "$matched" -eq 3

  local dynamic needed soname
  dynamic=$($readelf -d "$so")
  needed=$(echo "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | words)
  check elf.needed "NEEDED: ${needed:-none}" is_equal "$needed" "libc.so.6"
  soname=$(echo "$dynamic" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  check elf.no-soname "${soname:-no SONAME}" is_equal "$soname" ""

  local exports imports
  exports=$($nm -D --defined-only "$so" | awk '{print $NF}' | words)
  check elf.exports "$exports" is_equal "$exports" "$want_exports"
  # The module's exp and log are its own (crmath): none from the C library.
  imports=$($nm -D --undefined-only "$so" | awk '{print $NF}' | sed 's/@.*//' | words)
  check elf.no-exp-log "$(echo "$imports" | wc -w) imports" none_in "exp log" $imports
}

check_linux() {
  local dir=$1 machine=$2 so
  case "$bundle" in
    *.lv2)
      # An LV2 host reads the manifest first; it names the binary beside it.
      so=$bundle/$name.so
      check layout.module "$name.so" is_file "$so"
      check layout.manifest "manifest.ttl beside $name.so" is_file "$bundle/manifest.ttl"
      [ -f "$so" ] && check_elf "$so" "$machine" "lv2_descriptor"
      ;;
    *.clap)
      # The library is the plug-in; its one export is the 40-byte entry
      # record, data rather than a function.
      so=$bundle
      check layout.module "$name.clap" is_file "$so"
      if [ -f "$so" ]; then
        check_elf "$so" "$machine" "clap_entry"
        local entry
        entry=$($readelf --dyn-syms -W "$so" | awk '$NF == "clap_entry" { print $4, $5, $3 }')
        check elf.clap-entry "clap_entry: ${entry:-missing}" is_equal "$entry" "OBJECT GLOBAL 40"
      fi
      ;;
    *)
      so=$bundle/Contents/$dir/$name.so
      layout "$dir" $name.so
      [ -f "$so" ] && check_elf "$so" "$machine" "GetPluginFactory ModuleEntry ModuleExit TCharToD"
      ;;
  esac
}
