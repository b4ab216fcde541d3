#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Hardening: everything that tries to break the module rather than use it.
#
#   asan      the whole test suite with AddressSanitizer and
#             UndefinedBehaviorSanitizer, the module included
#   tsan      the whole test suite with ThreadSanitizer
#   rtsan     a host session under RealtimeSanitizer (newest clang): the real
#             module must pass, a module whose process allocates must not
#   fuzz      the five libFuzzer targets: each committed seed once, then
#             GRIT_FUZZ_SECONDS each (90), at the same time
#   valgrind  grit-host check and a render under memcheck: no error, no leak
#
#   tools/hardening.sh                       every stage
#   tools/hardening.sh fuzz valgrind         only these
#   GRIT_FUZZ_SECONDS=300 tools/hardening.sh fuzz
#
# Every stage runs even when an earlier one failed; the summary at the end
# lists them with their times and each fuzzer's executions and coverage, and
# the exit status is non-zero if any failed. A fuzzer's crash input is kept
# in build/fuzz/artifacts/.
set -uo pipefail
cd "$(dirname "$0")/.."
. tools/lib.sh

fuzz_seconds=${GRIT_FUZZ_SECONDS:-90}
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(asan tsan rtsan fuzz valgrind)

results=()
failed=0

# Runs one stage function, timing it and noting its verdict.
stage() {
  local name=$1
  banner "$name"
  local start=$SECONDS
  local verdict=passed
  "stage_$name" || verdict=FAILED
  [ "$verdict" = passed ] || failed=1
  results+=("$(printf '%-10s %-7s %3dm%02ds' "$name" "$verdict" \
    $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)))")
}

stage_asan() { workflow asan; }
stage_tsan() { workflow tsan; }

# The release build: the module that ships, for rtsan and valgrind.
release_built=0
release_build() {
  [ "$release_built" -eq 1 ] && return 0
  cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs" &&
    release_built=1
}

stage_rtsan() {
  release_build && workflow rtsan
}

fuzz_targets=(state process text files lv2)
declare -A fuzz_max_len=([state]=64 [process]=4096 [text]=300 [files]=2048 [lv2]=4096)
fuzz_figures=()

# "executions cov ft corpus" from a fuzzer's log.
fuzz_figures_of() {
  local log=$1
  local runs cov ft corp
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  local last
  last=$(grep -E '[[:space:]](DONE|pulse|NEW|REDUCE|INITED)[[:space:]]+cov: ' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  echo "${runs:-?} ${cov:-?} ${ft:-?} ${corp:-?}"
}

stage_fuzz() {
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs" || return 1
  mkdir -p build/fuzz/artifacts
  local t pids=()
  # The committed seeds first, each run once: the cases that once broke a
  # reader or the module stay mended whatever the timed runs find.
  for t in "${fuzz_targets[@]}"; do
    if ! build/fuzz/fuzz/grit_fuzz_$t fuzz/corpus/"$t"/* >"build/fuzz/$t-seeds.log" 2>&1; then
      echo "$t: a seed fails; the end of build/fuzz/$t-seeds.log:"
      tail -n 40 "build/fuzz/$t-seeds.log"
      return 1
    fi
    echo "$t: $(ls fuzz/corpus/"$t" | wc -l) seeds pass"
  done
  for t in "${fuzz_targets[@]}"; do
    # New inputs go to a corpus of the build's own; the committed seeds are
    # only read.
    mkdir -p "build/fuzz/corpus/$t"
    build/fuzz/fuzz/grit_fuzz_$t -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="${fuzz_max_len[$t]}" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/artifacts/$t-" \
      "build/fuzz/corpus/$t" "fuzz/corpus/$t" >"build/fuzz/$t.log" 2>&1 &
    pids+=($!)
  done
  local status=0 i=0
  for t in "${fuzz_targets[@]}"; do
    if wait "${pids[$i]}"; then
      echo "$t: no crash in ${fuzz_seconds}s"
    else
      status=1
      echo "$t: FAILED; the end of its log (build/fuzz/$t.log):"
      tail -n 40 "build/fuzz/$t.log"
      ls build/fuzz/artifacts/"$t"-* 2>/dev/null | sed 's/^/  input: /'
    fi
    read -r runs cov ft corp <<<"$(fuzz_figures_of "build/fuzz/$t.log")"
    fuzz_figures+=("$(printf '%-8s %12s %6s %7s %7s' "$t" "$runs" "$cov" "$ft" "$corp")")
    i=$((i + 1))
  done
  return $status
}

stage_valgrind() { release_build && tools/valgrind.sh build/release; }

tools/install-deps.sh hardening || exit 1
for s in "${stages[@]}"; do
  if ! declare -F "stage_$s" >/dev/null; then
    echo "unknown stage: $s (asan, tsan, rtsan, fuzz, valgrind)"
    exit 2
  fi
  stage "$s"
done

banner "hardening summary"
printf '%s\n' "${results[@]}"
if [ ${#fuzz_figures[@]} -gt 0 ]; then
  echo
  printf '%-8s %12s %6s %7s %7s\n' fuzzer executions cov ft corpus
  printf '%s\n' "${fuzz_figures[@]}"
  echo "(cov: code edges reached; ft: libFuzzer's features; corpus: inputs kept)"
fi
exit $failed
