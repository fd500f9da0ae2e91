#!/usr/bin/env bash
# expect_failure.sh PATTERN COMMAND...: passes when COMMAND ends with a non-zero code and its
# output (stdout and stderr) contains PATTERN.
pattern=$1
shift
out=$("$@" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ "$rc" -eq 0 ]; then
  echo "expected a non-zero exit code"
  exit 1
fi
grep -qF -- "$pattern" <<<"$out" || { echo "expected the message: $pattern"; exit 1; }
