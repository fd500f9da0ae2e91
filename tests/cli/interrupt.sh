#!/usr/bin/env bash
# Interrupts hybmom with Ctrl-C (SIGINT) once its first frequency has started: it must end with
# exit code 130, say so, and leave no output file, finished or partial. Fails when a result
# appears or the code differs. The job is the cube example over 400 frequencies, so that it is
# still running when the signal comes, however loaded the machine.
set -u
set -m   # job control: the background run does not start with SIGINT ignored
bin=$1
jobs=$2
out=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$out" "$log"' EXIT
job=$(mktemp -d)
trap 'rm -rf "$out" "$log" "$job"' EXIT
cp "$jobs/cube.msh" "$job/"
sed 's/^list = \[300, 600\]$/start = 300\nstop = 600\ncount = 400/' "$jobs/cube.toml" > "$job/cube.toml"
grep -q "count = 400" "$job/cube.toml" || { echo "the cube job has changed: no frequency list to replace"; exit 1; }
"$bin" run -o "$out" "$job/cube.toml" > "$log" 2>&1 &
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
