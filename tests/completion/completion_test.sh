#!/usr/bin/env bash
# Tests the bash completion of qorl and jex: each case completes one word
# with a given JEXDRIVES and compares the candidates offered.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -uo pipefail

# shellcheck source=/dev/null
source "${1:?usage: completion_test.sh COMPLETION_SCRIPT}"

failures=0
# command  word  JEXDRIVES  expected candidates, separated by spaces
while IFS='|' read -r command word drives expected; do
  COMP_WORDS=("$command" "$word")
  COMP_CWORD=1
  COMPREPLY=()
  JEXDRIVES=$drives _qorl_complete "$command"
  got="${COMPREPLY[*]}"
  if [[ "$got" != "$expected" ]]; then
    echo "FAIL: $command '$word' with JEXDRIVES='$drives':" \
         "got '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
done <<'CASES'
jex|-||-l -m -upp -? --help --version
jex|-m||-m
jex|--||--help --version
jex|--v||--version
jex|-u||-upp
jex|/||/l /m /upp /?
jex|-x||
qorl|-||-i -ii -n -q -v -vv -d -? --format=tsv --format=json --by-disk --help --version
qorl|-i||-i -ii
qorl|-vv||-vv
qorl|/||/i /ii /n /q /v /vv /d /?
qorl|--||--format=tsv --format=json --by-disk --help --version
qorl|--f||--format=tsv --format=json
qorl|--format=j||--format=json
qorl|--b||--by-disk
jex|||C:
jex||C=/srv/c|C:
jex||D=/mnt/d|C: D:
jex||e=/mnt/e;;d=/mnt/d;|C: D: E:
jex||D=/mnt/d;D=/mnt/other|C: D:
jex||malformed;F=|C:
jex|C|D=/mnt/d|C: CD:
jex|c|D=/mnt/d;E=/mnt/e|c: cD: cE:
jex|CD|D=/mnt/d|CD:
jex|D|D=/mnt/d|D: DC:
qorl|C|D=/mnt/d|C: CD:
jex|*.EXE|D=/mnt/d|
jex|C:|D=/mnt/d|
jex|\GAMES|D=/mnt/d|
CASES

# Bash itself splits "--format=j" at the '=' (COMP_WORDBREAKS).
COMP_WORDS=(qorl --format = j)
COMP_CWORD=3
COMPREPLY=()
_qorl_complete qorl
if [[ "${COMPREPLY[*]}" != json ]]; then
  echo "FAIL: qorl '--format=j' split at '=': got '${COMPREPLY[*]}'"
  failures=$((failures + 1))
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
