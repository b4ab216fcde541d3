#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian changelog that packaging/changelog.py makes from CHANGELOG.md:
# dpkg reads it, its newest entry is the product's version, the section
# "Unreleased" stays out, and files it cannot take are refused with a status.
#
#   changelog_test.sh SOURCE_DIR VERSION
set -euo pipefail
source_dir=$1 version=$2
script=$source_dir/packaging/changelog.py
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
make_changelog() { python3 "$script" "$1" tb-demo-grit "Kestwick <info@kestwick.com>"; }

make_changelog "$source_dir/CHANGELOG.md" >"$scratch/changelog"
if command -v dpkg-parsechangelog >/dev/null; then
  got=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
  [ "$got" = "$version" ] || fail "the newest entry is $got, the product is $version"
  [ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Source)" = tb-demo-grit ] ||
    fail "the source package is not tb-demo-grit"
else
  echo "note: dpkg-parsechangelog (dpkg-dev) is not installed; the entry is read by hand"
  head -n 1 "$scratch/changelog" | grep -qxF "tb-demo-grit ($version) unstable; urgency=medium" ||
    fail "the first line is $(head -n 1 "$scratch/changelog")"
fi
! grep -n "Unreleased\|\`" "$scratch/changelog" || fail "an unreleased section or a backquote"
awk 'length > 80 { exit 1 }' "$scratch/changelog" || fail "a line longer than 80 columns"

# A made-up file: two versions, newest first, an unreleased section, a part.
cat >"$scratch/two.md" <<'MD'
# Changelog

## Unreleased

- not yet

## 2.0 (2027-02-03)

- `two` items,
  one of two lines
- and another

### Before

- an old item

## 1.0 (2026-01-02)

The first.
MD
make_changelog "$scratch/two.md" >"$scratch/two"
cat >"$scratch/want" <<'WANT'
tb-demo-grit (2.0) unstable; urgency=medium

  * two items, one of two lines
  * and another
  * Before:
    - an old item

 -- Kestwick <info@kestwick.com>  Wed, 03 Feb 2027 12:00:00 +0000

tb-demo-grit (1.0) unstable; urgency=medium

  * The first.

 -- Kestwick <info@kestwick.com>  Fri, 02 Jan 2026 12:00:00 +0000
WANT
diff -u "$scratch/want" "$scratch/two" || fail "the made-up file's changelog differs"

# What it refuses: no version, a heading of another form, a date that is none.
refused() {  # refused NAME TEXT MESSAGE
  printf '%s\n' "$2" >"$scratch/$1.md"
  local err status=0
  err=$(make_changelog "$scratch/$1.md" 2>&1 >/dev/null) || status=$?
  [ "$status" -eq 2 ] || fail "$1: status $status"
  case $err in *"$3"*) ;; *) fail "$1: says $err" ;; esac
}
refused none "$(printf '# Changelog\n\n## Unreleased\n\n- x')" "no section of a version"
refused heading "$(printf '## Version 3 (soon)\n\n- x')" 'a section heading is "## VERSION (YYYY-MM-DD)"'
refused date "$(printf '## 3.0 (2027-02-30)\n\n- x')" "2027-02-30 is no date"
refused empty "$(printf '## 3.0 (2027-02-01)\n')" "the section of 3.0 says nothing"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "changelog: every check passed"
