#!/usr/bin/env bash
# The crash-proofing checks that need extra tools: the core tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-san), the build and core tests without OpenMP (build-noomp),
# every libFuzzer target for a bounded time (build-fuzz, Clang) over its kept inputs, and, at the
# same time, the Octave gateway tests under valgrind (needs build/ from scripts/run-tests.sh).
# FUZZ_SECONDS sets the time per target (default 25).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh clang libclang-rt-14-dev valgrind
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

echo "== sanitizers: ASan + UBSan build of the core tests"
cmake --preset sanitizers >/dev/null
cmake --build build-san -j"$jobs"
(cd build-san && ctest --output-on-failure -j"$jobs")

echo "== without OpenMP: build with warnings as errors, core tests"
cmake --preset no-openmp >/dev/null
cmake --build build-noomp -j"$jobs"
(cd build-noomp && ctest --output-on-failure -j"$jobs")

# valgrind runs beside the fuzzers (each of them is single-threaded).
valgrindLog=$(mktemp /tmp/hyb-valgrind-run.XXXXXX)
bash scripts/valgrind-octave.sh build >"$valgrindLog" 2>&1 &
valgrindPid=$!

echo "== fuzzing: ${FUZZ_SECONDS:=25} s per target"
cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$jobs"
failed=0
for target in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  kept="tests/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d /tmp/hyb-fuzz.XXXXXX)
  mkdir -p "$work/corpus" "$work/crashes"
  [ -d "$kept" ] && cp "$kept"/* "$work/corpus/" 2>/dev/null || true
  if "$target" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$work/crashes/" "$work/corpus" >"$work/log" 2>&1; then
    runs=$(grep -E '^stat::number_of_executed_units' "$work/log" | awk '{print $2}')
    echo "$name: ${runs:-?} executions in $FUZZ_SECONDS s, no crash"
  else
    echo "$name: FAILED; inputs kept in $work/crashes:"
    ls "$work/crashes"
    tail -40 "$work/log"
    failed=1
  fi
done

echo "== valgrind: Octave gateway tests"
valgrindStatus=0
wait "$valgrindPid" || valgrindStatus=$?
if [ "$valgrindStatus" -eq 0 ]; then
  grep -E '^valgrind' "$valgrindLog"
else
  cat "$valgrindLog"
fi
[ "$failed" -eq 0 ] && [ "$valgrindStatus" -eq 0 ]
