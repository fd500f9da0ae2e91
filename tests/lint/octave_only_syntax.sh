#!/usr/bin/env bash
# Lints the toolkit and the examples for Octave's own syntax, which MATLAB rejects: printf,
# rows/columns (the functions, not a variable of that name), endif/endfor/endfunction/..., # comments, !, !=, +=, ++, ** and double-quoted
# strings. Fails with file:line and the construct for each hit. Comments and single-quoted strings
# are blanked first, so prose is not flagged.
# Usage: tests/lint/octave_only_syntax.sh [folders...]   (default: matlab examples)
set -euo pipefail
cd "$(dirname "$0")/../.."
folders=("$@")
[ ${#folders[@]} -eq 0 ] && folders=(matlab examples)
status=0
while IFS= read -r -d '' file; do
  # Blank single-quoted strings (a quote after an operand is a transpose), then % comments.
  code=$(sed -E -e "s/(^|[][(){},;=:&|~<>+*\/^ -])'([^']|'')*'/\1''/g" -e 's/%.*$//' "$file")
  # rows(x) and columns(x) are Octave's functions unless the file defines a variable of that name
  # (assigned, an output in brackets or an argument), which MATLAB indexes as usual.
  sizeFunctions=()
  for name in rows columns; do
    printf '%s\n' "$code" | grep -qE \
      "(^|[^[:alnum:]_.])$name[[:space:]]*(=[^=]|=\$)|[[,][[:space:]]*$name[[:space:]]*[],]|^[[:space:]]*function.*[(,][[:space:]]*$name[[:space:]]*[,)]" ||
      sizeFunctions+=("$name")
  done
  sizePattern='$^'
  [ ${#sizeFunctions[@]} -gt 0 ] &&
    sizePattern="(^|[^[:alnum:]_.])($(IFS='|'; echo "${sizeFunctions[*]}"))[[:space:]]*\("
  hits=$(printf '%s\n' "$code" | grep -nE \
    -e '(^|[^[:alnum:]_.])printf[[:space:]]*\(' \
    -e "$sizePattern" \
    -e '(^|[^[:alnum:]_])(endif|endfor|endwhile|endfunction|endswitch|end_try_catch|end_unwind_protect|unwind_protect|endparfor)([^[:alnum:]_]|$)' \
    -e '#' -e '!' -e '(\+|-|\*|/|\^)=' -e '\+\+' -e '\*\*' -e '"' || true)
  if [ -n "$hits" ]; then
    while IFS= read -r hit; do
      echo "$file:${hit%%:*}: Octave-only syntax: $(sed -n "${hit%%:*}p" "$file" | sed -E 's/^[[:space:]]+//')"
    done <<<"$hits"
    status=1
  fi
done < <(find "${folders[@]}" -name '*.m' -print0 | sort -z)
if [ "$status" -eq 0 ]; then
  echo "no Octave-only syntax in: ${folders[*]}"
fi
exit "$status"
