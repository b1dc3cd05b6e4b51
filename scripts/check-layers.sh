#!/usr/bin/env bash
# Checks every #include "…" of the project's C and C++ files against the
# "may include" column of ARCHITECTURE.md's code map, so that the map and
# the code cannot drift apart. A file may include its own folder's headers
# and those of the folders its row names ("everything" allows any); a unit's
# tests (*_test.*, *_perftest.*) may also include the test helpers in tests/.
# An include without a folder is looked up beside the file, then in tests/
# and fuzz/. Prints FILE:LINE and the rule for each include that breaks it,
# and fails if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=()
while IFS= read -r row; do
  # | `folder/` | owns | may include | never includes |
  folder=$(sed -E 's/^\| `([a-z_]+)\/` \|.*/\1/' <<<"$row")
  may=$(awk -F' \\| ' '{print $3}' <<<"$row")
  if [[ $may == *everything* ]]; then
    allowed[$folder]="*"
  else
    allowed[$folder]=$(grep -oE '`[a-z_]+/`' <<<"$may" | tr -d '`/' | tr '\n' ' ' || true)
  fi
done < <(sed -n '/^## Code map/,/^## /p' ARCHITECTURE.md | grep -E '^\| `[a-z_]+/` \|')

if ((${#allowed[@]} == 0)); then
  echo "check-layers: no code map rows found in ARCHITECTURE.md" >&2
  exit 1
fi

failures=0
while IFS= read -r file; do
  folder=${file%%/*}
  [[ $file == */* ]] || continue
  if [[ -z ${allowed[$folder]+set} ]]; then
    echo "$file: its folder $folder/ has no row in ARCHITECTURE.md's code map"
    failures=$((failures + 1))
    continue
  fi
  rule=${allowed[$folder]}
  [[ $rule == "*" ]] && continue
  base=${file##*/}
  is_test=0
  [[ $base == *_test.* || $base == *_perftest.* ]] && is_test=1
  while IFS=: read -r line header; do
    if [[ $header == */* ]]; then
      target=${header%%/*}
    elif [[ -e $(dirname "$file")/$header ]]; then
      continue
    elif [[ -e tests/$header ]]; then
      target=tests
    elif [[ -e fuzz/$header ]]; then
      target=fuzz
    else
      echo "$file:$line: includes \"$header\", which is in no folder of the project"
      failures=$((failures + 1))
      continue
    fi
    [[ $target == "$folder" ]] && continue
    [[ " $rule " == *" $target "* ]] && continue
    ((is_test)) && [[ $target == tests ]] && continue
    echo "$file:$line: includes \"$header\", but $folder/ may include only: ${rule:-nothing of the project }(ARCHITECTURE.md's code map)"
    failures=$((failures + 1))
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$file" |
    sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
done < <(git ls-files '*.cpp' '*.h' '*.c')

if ((failures)); then
  echo "check-layers: $failures include(s) break the map" >&2
  exit 1
fi
echo "check-layers: every include keeps to ARCHITECTURE.md's code map"
