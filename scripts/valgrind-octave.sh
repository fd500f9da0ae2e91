#!/usr/bin/env bash
# Runs the Octave gateway tests in one octave-cli process under valgrind memcheck and fails on any
# invalid read or write, use of an uninitialised value or definite leak whose stack passes through
# the project's code (its functions, mexFunction or a module file), the BLAS calls made from it
# included. Octave's own findings are not the project's and are only counted. Suppression files
# tests/valgrind/*.supp, if any, are passed on (each entry must say why it is harmless).
# Usage: scripts/valgrind-octave.sh [build-dir] [scripts...]   (default: build, gateway tests)
# OMP_NUM_THREADS (default 1) sets the threads of the run, e.g. for a large hybmat call:
#   OMP_NUM_THREADS=4 scripts/valgrind-octave.sh build "irregular_plate_solve('', 1, 30, 26)"
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
tests=("$@")
if [ ${#tests[@]} -eq 0 ]; then
  # The gateway tests: the malformed-input sweep of every module, the allocation failure and each
  # module's argument test. The physics tests compute for seconds natively, hours under valgrind.
  tests=(test_malformed_inputs test_allocation_failure)
  for f in tests/octave/test_*arguments.m; do tests+=("$(basename "$f" .m)"); done
fi
log=$(mktemp /tmp/hyb-valgrind.XXXXXX.log)
script="addpath('$build/modules'); addpath('matlab'); addpath('tests/octave');"
for t in "${tests[@]}"; do script+=" $t;"; done
echo "valgrind memcheck: ${tests[*]}"
status=0
shopt -s nullglob
suppressions=()
for f in tests/valgrind/*.supp; do suppressions+=("--suppressions=$f"); done
OMP_NUM_THREADS=${OMP_NUM_THREADS:-1} \
  valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --num-callers=40 --log-file="$log" \
  "${suppressions[@]}" \
  octave-cli --norc --no-gui --no-history -q --eval "$script" || status=$?
# One record runs from a message line to the next empty "==pid==" line.
ours=$(awk '/^==[0-9]+== [A-Za-z0-9]/ { rec = $0; keep = 0; inrec = 1; next }
            inrec && /^==[0-9]+== *$/ { if (keep) print rec "\n"; inrec = 0; next }
            inrec { rec = rec "\n" $0; if ($0 ~ /hyb::|mexFunction|\.mex\)|MexHost/) keep = 1 }' "$log")
total=$(grep -E "ERROR SUMMARY" "$log" | sed -E 's/.*ERROR SUMMARY: ([0-9]+) errors.*/\1/')
if [ -n "$ours" ]; then
  echo "$ours"
  count=$(printf '%s\n' "$ours" | grep -cE '^==[0-9]+== [A-Za-z0-9]')
  echo "valgrind: $count findings in the project's code (of $total in the process); log: $log"
  exit 1
fi
echo "valgrind: 0 findings in the project's code ($total in Octave itself, not ours); log: $log"
if [ "$status" -ne 0 ]; then
  echo "valgrind: the Octave tests failed under valgrind (exit $status)"
  exit "$status"
fi
