# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What the platform checks of tools/check-binaries.sh share; sourced by it
# after tools/lib.sh (check and $failures), with $bundle the bundle and $name
# the module's name:
#
#   tool PROGRAM...           the first one on the PATH (or a path to one)
#   need VAR PACKAGE PROGRAM  tool's answer in $VAR, or a stop that names the
#                             Debian package to install
#   words                     the input as sorted, unique, space-separated words
#   words_not_in LIST WORD... the words that LIST lacks
#   is_dir is_file all_match all_in none_in
#                             the conditions the checks test (is_equal is
#                             tools/lib.sh's)
#   layout PLATFORM_DIR FILE  a VST 3 bundle's module and Resources folder
# Name sets travel as space-separated words and are split on purpose.
# shellcheck disable=SC2086,SC2154

# The first of the given programs that is on the PATH, also under a versioned
# name (Debian's llvm-14 installs llvm-nm-14 and so on); a path names one
# program outright.
tool() {
  local candidate found
  for candidate in "$@"; do
    if command -v "$candidate" >/dev/null; then
      echo "$candidate"
      return
    fi
    [[ $candidate == */* ]] && continue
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

words() { tr -s ' \t\r\n' '\n' | sed '/^$/d' | sort -u | tr '\n' ' ' | sed 's/ $//'; }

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
# words_not_in WORD_LIST WORDS...: the words that are not in WORD_LIST.
words_not_in() {
  local list=" $1 " word out=()
  shift
  for word in "$@"; do
    [[ $list == *" $word "* ]] || out+=("$word")
  done
  echo "${out[*]}"
}
# all_in WORD_LIST WORDS...: every word is one of WORD_LIST.
all_in() { [ -z "$(words_not_in "$@")" ]; }
# none_in WORD_LIST WORDS...: no word is one of WORD_LIST.
none_in() {
  local list=$1
  shift
  [ "$(words_not_in "$list" "$@")" = "$*" ]
}

layout() {  # layout PLATFORM_DIR FILE
  check layout.module "Contents/$1/$2" is_file "$bundle/Contents/$1/$2"
  check layout.resources "Contents/Resources beside Contents/$1" is_dir "$bundle/Contents/Resources"
}
