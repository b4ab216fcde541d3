#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The uninstall target takes back what `cmake --install` put in place, and
# nothing else: installed into a scratch home (the user's folders) and under
# a scratch prefix (the system layout), with a preset of the user's own and
# other plug-ins beside ours, then uninstalled.
#
#   uninstall_test.sh CMAKE BUILD_DIR UNINSTALL_SCRIPT
#
# It installs one component at a time (--component vst3, lv2), so that its
# manifests (install_manifest_vst3.txt, _lv2.txt) are its own and another
# test's `cmake --install` of the whole build, which writes
# install_manifest.txt, cannot change what it uninstalls.
set -euo pipefail
cmake=$1 build=$2 script=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" "$build/install_manifest_vst3.txt" "$build/install_manifest_lv2.txt"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_there() { [ -e "$1" ] || fail "$1 should be there"; }
expect_gone() { [ ! -e "$1" ] || fail "$1 should be gone"; }

install_into() {  # install_into HOME [--prefix P]
  local home=$1
  shift
  for component in vst3 lv2; do
    HOME=$home "$cmake" --install "$build" --component "$component" "$@" >/dev/null
  done
}
uninstall() {
  "$cmake" "-DGRIT_MANIFESTS=$build/install_manifest_vst3.txt;$build/install_manifest_lv2.txt" \
    -P "$script"
}

# --- the user's folders -------------------------------------------------------------
home=$scratch/home
presets="$home/.vst3/presets/Kestwick/Tamberlyne bitcrusher example"
mkdir -p "$home/.vst3/other.vst3" "$home/.lv2/other.lv2" "$home/.vst3/presets/Other vendor/X"
echo theirs > "$home/.vst3/other.vst3/module"
echo theirs > "$home/.lv2/other.lv2/manifest.ttl"
echo theirs > "$home/.vst3/presets/Other vendor/X/a.vstpreset"
install_into "$home"
expect_there "$home/.vst3/tb_demo_grit.vst3/Contents/x86_64-linux/tb_demo_grit.so"
expect_there "$home/.lv2/tb_demo_grit.lv2/manifest.ttl"
expect_there "$presets/Telephone.vstpreset"
# A preset saved by the user beside the factory ones, hidden files in the
# bundle's folders that the install did not put there.
echo mine > "$presets/My own.vstpreset"
# A manifest ends without a line break: each is read line by line.
manifests() { grep -h . "$build/install_manifest_vst3.txt" "$build/install_manifest_lv2.txt"; }
listed=$(manifests | wc -l)
[ "$listed" -gt 10 ] || fail "the manifests list $listed files"

out=$(uninstall)
echo "$out"
while IFS= read -r file; do
  expect_gone "$file"
done < <(manifests)
expect_gone "$home/.vst3/tb_demo_grit.vst3"
expect_gone "$home/.lv2/tb_demo_grit.lv2"
# The user's preset keeps its folder, and so the vendor's folder stays.
[ "$(ls -A "$presets")" = "My own.vstpreset" ] || fail "the preset folder holds $(ls -A "$presets")"
[ "$(cat "$presets/My own.vstpreset")" = mine ] || fail "the user's preset changed"
for theirs in "$home/.vst3/other.vst3/module" "$home/.lv2/other.lv2/manifest.ttl" \
  "$home/.vst3/presets/Other vendor/X/a.vstpreset"; do
  expect_there "$theirs"
done
case $out in *"$listed files removed"*) ;; *) fail "the summary says: $out" ;; esac

# Again: the files are gone already, which is no error.
again=$(uninstall) || fail "a second uninstall failed"
case $again in *"0 files removed"*"$listed listed files were not there"*) ;;
  *) fail "the second uninstall says: $again" ;; esac

# Without the user's preset, the vendor's folder goes too, but not the
# preset root, nor ~/.vst3 and ~/.lv2, though nothing else is in them.
rm -rf "$home"
mkdir -p "$home"
install_into "$home"
uninstall >/dev/null
expect_gone "$home/.vst3/presets/Kestwick"
expect_gone "$home/.vst3/tb_demo_grit.vst3"
expect_there "$home/.vst3/presets"
expect_there "$home/.lv2"

# --- a prefix ------------------------------------------------------------------------
prefix=$scratch/prefix
mkdir -p "$prefix/lib/vst3/other.vst3"
install_into "$scratch/nohome" --prefix "$prefix"
expect_there "$prefix/lib/vst3/tb_demo_grit.vst3/Contents/Resources/moduleinfo.json"
expect_there "$prefix/lib/lv2/tb_demo_grit.lv2/manifest.ttl"
uninstall >/dev/null
expect_gone "$prefix/lib/vst3/tb_demo_grit.vst3"
expect_gone "$prefix/lib/lv2/tb_demo_grit.lv2"
expect_gone "$prefix/share/vst3/presets/Kestwick"
expect_there "$prefix/lib/vst3/other.vst3"
expect_there "$prefix/lib/lv2"
expect_there "$prefix/share/vst3/presets"
[ ! -e "$scratch/nohome" ] || fail "a prefix install wrote into the home folder"

# --- refusals ------------------------------------------------------------------------
if err=$("$cmake" -DGRIT_MANIFESTS="$scratch/none.txt" -P "$script" 2>&1); then
  fail "a missing manifest was accepted"
fi
case $err in *"none.txt: no such file"*) ;; *) fail "a missing manifest says: $err" ;; esac
if err=$("$cmake" -DGRIT_BUILD_DIR="$scratch" -P "$script" 2>&1); then
  fail "a build folder without a manifest was accepted"
fi
case $err in *"no install_manifest.txt in"*) ;; *) fail "no manifest says: $err" ;; esac

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "uninstall: every check passed"
