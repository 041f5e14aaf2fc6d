#!/usr/bin/env bash
# Lints the manual pages with mandoc at every level, style included, and
# fails on any message. The one message let through is a cross-reference
# between the pages given, which mandoc looks for among the installed
# manuals; instead each such reference must name one of the pages given.
set -euo pipefail

[[ $# -gt 0 ]] || { echo "usage: lint-man-pages.sh PAGE..." >&2; exit 2; }

own=()
for page in "$@"; do
  name=$(basename "$page")
  own+=("${name%.*} ${name##*.}")
done

status=0
output=$(mandoc -Tlint -Wall "$@" 2>&1) || true
while IFS= read -r line; do
  [[ -z "$line" ]] && continue
  if [[ "$line" =~ STYLE:\ referenced\ manual\ not\ found:\ Xr\ ([^ ]+\ [^ ]+) ]]; then
    ref="${BASH_REMATCH[1]}"
    for o in "${own[@]}"; do
      [[ "$ref" == "$o" ]] && continue 2
    done
  fi
  echo "$line" >&2
  status=1
done <<<"$output"
exit "$status"
