#!/usr/bin/env bash
# Checks a built bundle from the outside: layout, file format, what the module
# exports and what it links against. Nothing is loaded or run.
#
#   tools/check-binaries.sh linux       build/release
#   tools/check-binaries.sh linux-arm64 build/linux-arm64
#   tools/check-binaries.sh windows     build/windows
#   tools/check-binaries.sh macos       build/macos [libSystem.tbd]
#
# The second argument is a build folder or the tb_demo_grit.vst3 bundle itself.
# For macOS every symbol the module imports must be listed in a libSystem text
# stub: by default our own (macho/macos-sdk-shim); give the SDK's
# usr/lib/libSystem.tbd when the module was built against a real SDK. The
# code signatures are checked by grit-macho (macho/): $GRIT_MACHO, the one on
# the PATH or the release build's.
#
# Each check prints one line, PASS or FAIL, its name and what it found; the
# script exits non-zero when any check fails.
# Name sets travel as space-separated words and are split on purpose; the tool
# variables are assigned by need().
# shellcheck disable=SC2046,SC2086,SC2154
set -uo pipefail
export LC_ALL=C  # name sets are sorted and compared byte by byte

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
name=tb_demo_grit

usage() {
  sed -n '5,8s/^#   //p' "${BASH_SOURCE[0]}" >&2
  exit 2
}
[ $# -ge 2 ] || usage
platform=$1
bundle=$2
case "$bundle" in
  *.vst3 | *.vst3/) ;;
  *) bundle=$bundle/$name.vst3 ;;
esac
bundle=${bundle%/}

# check NAME DETAIL CONDITION... and the failure count come from the library.
. "$here/lib.sh"

# The first of the given programs that is on the PATH, also under a versioned
# name (Debian's llvm-14 installs llvm-nm-14 and so on).
tool() {
  local candidate found
  for candidate in "$@"; do
    if command -v "$candidate" >/dev/null; then
      echo "$candidate"
      return
    fi
    found=$(compgen -c "$candidate-" | grep -E "^$candidate-[0-9]+$" | sort -V | tail -n 1)
    if [ -n "$found" ]; then
      echo "$found"
      return
    fi
  done
  return 1
}

need() {  # need VAR PACKAGE PROGRAM...
  local var=$1 package=$2
  shift 2
  local found
  if ! found=$(tool "$@"); then
    echo "missing $1: install the Debian package $package" >&2
    exit 2
  fi
  printf -v "$var" '%s' "$found"
}

# Sorted, space-separated words of the input, for comparing name sets.
words() { tr -s ' \t\r\n' '\n' | sed '/^$/d' | sort -u | tr '\n' ' ' | sed 's/ $//'; }

# is_equal ACTUAL EXPECTED: two strings (here mostly sorted word sets) agree.
is_equal() { [ "$1" = "$2" ]; }
is_dir() { [ -d "$1" ]; }
is_file() { [ -f "$1" ]; }
# all_match REGEX WORDS...: every word matches the extended regular expression.
all_match() {
  local regex=$1 word
  shift
  for word in "$@"; do
    [[ $word =~ $regex ]] || return 1
  done
}
# all_in WORD_LIST WORDS...: every word is one of WORD_LIST.
all_in() {
  local list=" $1 " word
  shift
  for word in "$@"; do
    [[ $list == *" $word "* ]] || return 1
  done
}

# none_in WORD_LIST WORDS...: no word is one of WORD_LIST.
none_in() {
  local list=" $1 " word
  shift
  for word in "$@"; do
    [[ $list == *" $word "* ]] && return 1
  done
  return 0
}

layout() {  # layout PLATFORM_DIR FILE
  check layout.module "Contents/$1/$2" is_file "$bundle/Contents/$1/$2"
  check layout.resources "Contents/Resources beside Contents/$1" is_dir "$bundle/Contents/Resources"
}

# check_linux PLATFORM_DIR MACHINE: the bundle folder of the processor and
# the Machine line that readelf prints for it.
check_linux() {
  need readelf binutils readelf
  need nm binutils nm
  local dir=$1 machine=$2
  local so=$bundle/Contents/$dir/$name.so
  layout "$dir" $name.so
  [ -f "$so" ] || return

  local header kind matched
  header=$($readelf -h "$so")
  kind=$(echo "$header" | sed -n 's/^ *\(Class\|Type\|Machine\): *//p' | tr '\n' ',' | sed 's/,/, /g; s/, $//')
  matched=$(echo "$header" | grep -c -E "Class: +ELF64\$|Type: +DYN |Machine: +$machine\$")
  check elf.format "$kind" test "$matched" -eq 3

  local dynamic needed soname
  dynamic=$($readelf -d "$so")
  needed=$(echo "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | words)
  check elf.needed "NEEDED: $needed" all_in "libc.so.6 libm.so.6" $needed
  soname=$(echo "$dynamic" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  check elf.no-soname "${soname:-no SONAME}" is_equal "$soname" ""

  local exports imports
  exports=$($nm -D --defined-only "$so" | awk '{print $NF}' | words)
  check elf.exports "$exports" is_equal "$exports" "GetPluginFactory ModuleEntry ModuleExit TCharToD"
  # The module's exp and log are its own (crmath): none from the C library.
  imports=$($nm -D --undefined-only "$so" | awk '{print $NF}' | sed 's/@.*//' | words)
  check elf.no-exp-log "$(echo "$imports" | wc -w) imports" none_in "exp log" $imports
}

check_windows() {
  need objdump binutils-mingw-w64-x86-64 x86_64-w64-mingw32-objdump
  need pe_nm binutils-mingw-w64-x86-64 x86_64-w64-mingw32-nm
  local dll=$bundle/Contents/x86_64-win/$name.vst3
  layout x86_64-win $name.vst3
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
  check pe.exports "$exports" is_equal "$exports" "DllMain GetPluginFactory"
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
  # KERNEL32 and the C runtime, the old msvcrt or the UCRT's api sets; the
  # loader matches DLL names without regard to case.
  check pe.imports "$imports" all_match '^(kernel32|msvcrt|api-ms-win-crt-[a-z0-9-]+)\.dll$' \
    $(echo "$imports" | tr '[:upper:]' '[:lower:]')
}

# Mach-O symbol names that a libSystem text stub lists for one architecture
# (any TAPI version that writes a targets list and then a symbols list as
# YAML flow sequences: ours, and the SDK's). arm64 also takes arm64e entries,
# the only ones newer SDKs write for most of libSystem.
tbd_symbols() {
  python3 - "$1" "$2" <<'EOF'
import re, sys
text = re.sub(r"#[^\n]*", "", open(sys.argv[1]).read())
arch = sys.argv[2]
wanted = {f"{arch}-macos"} | ({"arm64e-macos"} if arch == "arm64" else set())
names = set()
for targets, body in re.findall(r"targets:\s*\[([^\]]*)\]\s*symbols:\s*\[([^\]]*)\]", text):
    if wanted & {t.strip() for t in targets.split(",")}:
        names.update(n.strip().strip("'\"") for n in body.split(",") if n.strip())
print(" ".join(sorted(names)))
EOF
}

# The slices of the universal module and the oldest macOS of each, read by
# check_macos from the one place they are written (cmake/GritMacos.cmake).
macos_slices="x86_64 arm64"
declare -A macos_minimum=()

# grit-macho checks code signatures with the Mach-O loader's own code:
# $GRIT_MACHO, else the one on the PATH, else the release build's.
macho_tool() {
  local found
  for found in "${GRIT_MACHO:-}" "$(command -v grit-macho)" "$here/../build/release/macho/grit-macho"; do
    if [ -n "$found" ] && [ -x "$found" ]; then
      echo "$found"
      return
    fi
  done
  return 1
}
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
    all_match "(^|/)$name\.vst3/Contents/MacOS/$name\$" "$install_name"
  libraries=$(echo "$commands" | awk '/cmd LC_(LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD)_DYLIB/ { f = 1 }
    f && $1 == "name" { print $2; f = 0 }' | words)
  check macho.$arch.libraries "$libraries" is_equal "$libraries" "/usr/lib/libSystem.B.dylib"

  local exports undefined known missing=() symbol
  exports=$($llvm_nm -g --defined-only --arch="$arch" "$dylib" | awk '{print $NF}' | words)
  check macho.$arch.exports "$exports" is_equal "$exports" "_GetPluginFactory _TCharToD _bundleEntry _bundleExit"
  undefined=$($llvm_nm -u --arch="$arch" "$dylib" | awk '{print $NF}' | words)
  known=$(tbd_symbols "$tbd" "$arch")
  for symbol in $undefined; do
    all_in "$known" "$symbol" || missing+=("$symbol")
  done
  # The module's exp and log are its own (crmath): none from libSystem.
  check macho.$arch.no-exp-log "$(echo "$undefined" | wc -w) imports" none_in "_exp _log" $undefined
  check macho.$arch.imports-in-libsystem \
    "$(echo "$undefined" | wc -w) imports${missing:+, not in $(basename "$tbd"): ${missing[*]}}" \
    test ${#missing[@]} -eq 0
  # Only names known to exist in every Mac's libSystem for the module's
  # CPUs: the table of macho/README.md.
  local documented undocumented=()
  documented=$(sed -n '/^## The macOS imports/,/^## [^T]/p' "$here/../macho/README.md" |
    sed -n 's/^| `\([^`]*\)` |.*/\1/p' | words)
  for symbol in $undefined; do
    all_in "$documented" "$symbol" || undocumented+=("$symbol")
  done
  local detail="every import in macho/README.md"
  [ ${#undocumented[@]} -eq 0 ] || detail="not in macho/README.md: ${undocumented[*]}"
  check macho.$arch.imports-documented "$detail" \
    test ${#undocumented[@]} -eq 0 -a -n "$documented"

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
  need cmake cmake cmake
  eval "$($cmake -P "$here/../cmake/GritMacos.cmake")"
  macos_minimum=([x86_64]=$grit_MACOS_MIN_X86_64 [arm64]=$grit_MACOS_MIN_ARM64)
  local tbd=${1:-$here/../macho/macos-sdk-shim/usr/lib/libSystem.tbd}
  local dylib=$bundle/Contents/MacOS/$name
  layout MacOS $name
  [ -f "$dylib" ] || return
  local grit_macho
  if grit_macho=$(macho_tool); then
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

  # Info.plist: every key a macOS host or the Finder reads from a plug-in
  # bundle, with the product's facts (cmake/GritProduct.cmake) and, as the
  # minimum system, the lowest slice's.
  local plist=$bundle/Contents/Info.plist plist_report plist_status
  eval "$(cmake -P "$here/../cmake/GritProduct.cmake")"
  plist_report=$(python3 - "$plist" "$name" "$grit_BUNDLE_ID_ROOT.$name" "$grit_VERSION" \
    "${macos_minimum[x86_64]}" <<'EOF'
import plistlib, sys
path, name, identifier, version, minimum = sys.argv[1:]
try:
    with open(path, "rb") as f:
        info = plistlib.load(f)
except Exception as error:
    print(f"does not parse: {error}")
    sys.exit(1)
want = {"CFBundleIdentifier": identifier, "CFBundleExecutable": name, "CFBundleName": name,
        "CFBundlePackageType": "BNDL", "CFBundleSignature": "????",
        "CFBundleVersion": version, "CFBundleShortVersionString": version,
        "CFBundleDevelopmentRegion": "en", "CFBundleInfoDictionaryVersion": "6.0",
        "LSMinimumSystemVersion": minimum}
wrong = [f"{k}={info.get(k)!r}" for k, v in want.items() if info.get(k) != v]
wrong += [f"{k} is not a string" for k, v in info.items() if not isinstance(v, str)]
if wrong:
    print("wrong: " + ", ".join(wrong))
    sys.exit(1)
print(f"parses; {len(want)} keys right: {identifier} {version}, macOS {minimum}")
EOF
  )
  plist_status=$?
  check bundle.info-plist "$plist_report" test $plist_status -eq 0
  local pkginfo
  pkginfo=$(cat "$bundle/Contents/PkgInfo" 2>/dev/null)
  check bundle.pkginfo "${pkginfo:-missing}" is_equal "$pkginfo" "BNDL????"
}

echo "$platform: $bundle"
case "$platform" in
  linux) check_linux x86_64-linux "Advanced Micro Devices X86-64" ;;
  linux-arm64) check_linux aarch64-linux AArch64 ;;
  windows) check_windows ;;
  macos) check_macos "${3:-}" ;;
  *) usage ;;
esac
if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
