#!/usr/bin/env bash
# Runs the examples of the manual pages that use the installed sample
# drive, and compares what they print with what the pages show.
#
# An example is a literal display (.Bd -literal ... .Ed) whose first line is
# "$ JEXDRIVES=C=/usr/share/qorl/sample COMMAND"; the lines after it are the
# output, the banner included (standard error and standard output, in that
# order), trailing spaces left out since a page can't show them. A first
# line "$ cd ..." is passed over. The command runs in a scratch directory
# with the built programs first on PATH and the sample drive laid out in
# the build tree, in UTC, as it is installed.
# Usage: man_examples_test.sh BIN_DIR SAMPLE_DRIVE PAGE...
set -uo pipefail

bin_dir="${1:?usage: man_examples_test.sh BIN_DIR SAMPLE_DRIVE PAGE...}"
sample="${2:?}"
shift 2
installed=/usr/share/qorl/sample
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

failures=0
examples=0

# Compares the output of one example, $1 the command line after "$ ", the
# rest of the arguments the lines the page shows.
check_example() {
  local command=$1
  shift
  examples=$((examples + 1))
  local expected got
  expected="$(printf '%s\n' "$@")"
  command="${command/#JEXDRIVES=C=$installed /}"
  got="$(cd "$scratch" && env PATH="$bin_dir:$PATH" TZ=UTC0 \
    JEXDRIVES="C=$sample" bash -c "$command" 2>&1 | sed 's/ *$//')"
  if [[ "$got" != "$expected" ]]; then
    echo "FAIL: $page: $command"
    diff <(echo "$expected") <(echo "$got")
    failures=$((failures + 1))
  fi
}

for page in "$@"; do
  in_display=0
  lines=()
  while IFS= read -r line || [[ -n "$line" ]]; do
    if [[ "$line" == .Bd\ -literal* ]]; then
      in_display=1
      lines=()
    elif [[ "$line" == .Ed ]]; then
      if [[ $in_display -eq 1 && ${#lines[@]} -gt 0 &&
            "${lines[0]}" == "\$ JEXDRIVES=C=$installed "* ]]; then
        check_example "${lines[0]#\$ }" "${lines[@]:1}"
      fi
      in_display=0
    elif [[ $in_display -eq 1 && ${#lines[@]} -eq 0 && "$line" == '$ cd '* ]]; then
      continue
    elif [[ $in_display -eq 1 ]]; then
      lines+=("${line//\\e/\\}")
    fi
  done <"$page"
done

if [[ $examples -eq 0 ]]; then
  echo "no examples on the sample drive found in $*"
  exit 1
fi
if [[ $failures -ne 0 ]]; then
  echo "$failures of $examples examples differ"
  exit 1
fi
echo "all $examples examples print what the pages show"
