#!/usr/bin/env bash
# Interrupts hybmom with Ctrl-C (SIGINT) once its first frequency has started: it must end with
# exit code 130, say so, and leave no output file, finished or partial. Fails when a result
# appears or the code differs.
set -u
set -m   # job control: the background run does not start with SIGINT ignored
bin=$1
jobs=$2
out=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$out" "$log"' EXIT
"$bin" run -o "$out" "$jobs/cube.toml" > "$log" 2>&1 &
pid=$!
for _ in $(seq 600); do
  grep -q "frequency 1/" "$log" && break
  sleep 0.1
done
kill -INT "$pid"
wait "$pid"
code=$?
cat "$log"
if [ "$code" -ne 130 ]; then echo "exit code $code, expected 130"; exit 1; fi
if [ -n "$(ls -A "$out")" ]; then echo "files left: $(ls -A "$out")"; exit 1; fi
echo "interrupted cleanly"
