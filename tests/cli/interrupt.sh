#!/usr/bin/env bash
# Interrupts hybmom with Ctrl-C (SIGINT) during a run: it must end with exit code 130, say so, and
# leave no output file, finished or partial. Fails when a result appears or the code differs.
set -u
bin=$1
jobs=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$bin" run -o "$out" "$jobs/cube.toml" > "$out.log" 2>&1 &
pid=$!
sleep 1
kill -INT "$pid"
wait "$pid"
code=$?
cat "$out.log"
rm -f "$out.log"
if [ "$code" -ne 130 ]; then echo "exit code $code, expected 130"; exit 1; fi
if [ -n "$(ls -A "$out")" ]; then echo "files left: $(ls -A "$out")"; exit 1; fi
echo "interrupted cleanly"
