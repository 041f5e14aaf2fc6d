#!/usr/bin/env bash
# Tests the floors check on small source trees of its own: each case
# writes a few files below a fresh src/ and compares what the check says
# on its error stream, and its status, with what is expected.
# Usage: check_floors_test.sh CHECK_FLOORS_SCRIPT
set -uo pipefail

check="${1:?usage: check_floors_test.sh CHECK_FLOORS_SCRIPT}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
# Runs one case: its name, the expected status, the expected error lines
# (one argument, lines separated by \n), then FILE=INCLUDE pairs, each a
# file below src/ that holds one line, #include INCLUDE.
run_case() {
  local name=$1 status=$2 expected=$3
  shift 3
  local src="$scratch/$name/src"
  mkdir -p "$src"/{platform,dosfs,drive,run_state,store,index,listing,report,run,jex}
  local pair
  for pair in "$@"; do
    local file=${pair%%=*}
    mkdir -p "$(dirname "$src/$file")"
    printf '#include %s\n' "${pair#*=}" >>"$src/$file"
  done
  local err got_status
  err=$(bash "$check" "$src" 2>&1 >/dev/null)
  got_status=$?
  if [[ "$got_status" != "$status" || "$err" != "$(printf '%b' "$expected")" ]]; then
    echo "FAIL: $name: status $got_status, said:"
    echo "$err"
    failures=$((failures + 1))
  fi
}

run_case DownwardIsFine 0 "" \
  'drive/a.cc="dosfs/b.h"' 'dosfs/b.h="platform/c.h"' 'run/d.cc=<store/e.h>'
run_case UpwardIsRefused 1 \
  'dosfs/a.cc includes drive/b.h: a floor above its own' \
  'dosfs/a.cc="drive/b.h"'
run_case DeeperFilesCount 1 \
  'dosfs/sub/a.cc includes report/b.h: a floor above its own' \
  'dosfs/sub/a.cc="report/b.h"'
run_case AngleBracketsCount 1 \
  'platform/a.h includes store/b.h: a floor above its own' \
  'platform/a.h=<store/b.h>' 'platform/a.h=<vector>'
run_case SameFloorBothWaysIsRefused 1 \
  'listing/ includes report/: folders that include each other' \
  'listing/a.cc="report/b.h"' 'report/b.cc="listing/c.h"'
run_case TestsMayLookUp 0 "" 'dosfs/a_test.cc="drive/b.h"'
run_case JexStandsOnDrive 0 "" \
  'jex/a.cc="drive/b.h"' 'jex/a.cc="listing/listing_format.h"'
run_case JexTakesNoMoreOfTheListing 1 \
  "jex/a.cc includes listing/reader.h: jex stands on platform, dosfs, drive and the listing's layout only" \
  'jex/a.cc="listing/reader.h"'
run_case QorlNeverIncludesJex 1 \
  'report/a.cc includes jex/b.h: qorl never includes jex' \
  'report/a.cc="jex/b.h"'

if ((failures > 0)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "floors check: all cases pass"
