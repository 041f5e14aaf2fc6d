#!/usr/bin/env bash
# Checks qorl's floors: no file under src/ includes a header from a floor
# above its own, and no folder includes one that includes it back. Every
# file counts, however deep below its folder, and so does every include of
# a project header, "..." or <...>. With --graph, prints the include graph
# between folders first, as "from -> to (count)".
#
# The floors, bottom to top (folders on one line share a floor):
#   platform
#   dosfs, the reader of disk images
#   drive, what a drive letter stands for and opening a file by its DOS
#     path, which goes on inside images
#   run_state
#   store
#   index
#   listing report
#   run
# jex stands beside run: it includes jex/, platform/, dosfs/, drive/ and, of
# the listing, only listing/listing_format.h, the layout it writes. No qorl
# folder includes jex/.
#
# A unit test (*_test.cc) drives its floor as the program does, so it may
# include from the floors above its own (run/start_run.h, the reader), and
# from tests/support (support/); it may still not cross between qorl and
# jex. Usage: scripts/check-floors.sh [--graph] [SOURCE_DIR]
set -euo pipefail

graph=false
if [[ "${1:-}" == --graph ]]; then
  graph=true
  shift
fi
src="${1:-$(dirname "$0")/../src}"

# The floor of a file, by its path below src/.
floor_of() {
  case "$1" in
  platform/*) echo 0 ;;
  dosfs/*) echo 1 ;;
  drive/*) echo 2 ;;
  run_state/*) echo 3 ;;
  store/*) echo 4 ;;
  index/*) echo 5 ;;
  listing/* | report/*) echo 6 ;;
  run/*) echo 7 ;;
  *) echo "" ;;
  esac
}

# The folders of src/, whose headers are the project's.
folders=$(cd "$src" && find . -mindepth 1 -maxdepth 1 -type d -printf '%f\n')
is_project_folder() {
  grep -qxF -- "$1" <<<"$folders"
}

# Every include of a project header, as "file folder included-path": a
# quoted one, or one in <...> that names a folder of src/.
edges() {
  (cd "$src" && find . -mindepth 2 -type f \( -name '*.cc' -o -name '*.h' \) \
    -printf '%P\0' | xargs -0 -r grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]*[">]' --) |
    sed -E 's/^([^:]*):[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^">]*)[">].*$/\1 \2 \3/' |
    while read -r file quote included; do
      if [[ "$quote" == "<" ]] && ! is_project_folder "${included%%/*}"; then
        continue
      fi
      echo "$file ${file%%/*} $included"
    done
}

# The graph of the files that match (or do not match) *_test.cc.
print_graph() {
  edges | awk -v tests="$1" '{
      is_test = ($1 ~ /_test\.cc$/) ? "yes" : "no"
      split($3, p, "/")
      if (is_test == tests && p[1] != $2 && $3 ~ /\// &&
          p[1] !~ /^g(test|mock)$/)
        print $2 " -> " p[1]
    }' | sort | uniq -c | awk '{print "  " $2, $3, $4, "(" $1 ")"}'
}

if $graph; then
  echo "The program (folder -> folder it includes from, count of includes):"
  print_graph no
  echo "Unit tests:"
  print_graph yes
  echo
fi

status=0
complain() {
  echo "$1 includes $2: $3" >&2
  status=1
}

while read -r file folder included; do
  target="${included%%/*}"
  [[ "$included" == */* ]] || target=""
  is_test=false
  [[ "$file" == *_test.cc ]] && is_test=true
  if [[ "$target" == "" || "$target" == gtest || "$target" == gmock ]]; then
    continue
  fi
  if [[ "$target" == support ]]; then
    $is_test || complain "$file" "$included" "only tests use tests/support"
    continue
  fi
  if [[ "$folder" == jex ]]; then
    [[ "$target" == jex || "$target" == platform || "$target" == dosfs ||
      "$target" == drive || "$included" == listing/listing_format.h ]] ||
      complain "$file" "$included" "jex stands on platform, dosfs, drive and the listing's layout only"
    continue
  fi
  if [[ "$target" == jex ]]; then
    complain "$file" "$included" "qorl never includes jex"
    continue
  fi
  own=$(floor_of "$file")
  theirs=$(floor_of "$included")
  if [[ -z "$own" || -z "$theirs" ]]; then
    complain "$file" "$included" "a folder with no floor"
    continue
  fi
  if ((theirs > own)) && ! $is_test; then
    complain "$file" "$included" "a floor above its own"
  fi
done < <(edges)

# Folders on one floor may include each other, but never both ways: that
# would make them one folder. (The tests drive their floor from above and
# do not count.)
folder_edges=$(edges | awk '$1 !~ /_test\.cc$/ {
    split($3, p, "/"); if (p[1] != $2) print $2, p[1] }' | sort -u)
while read -r from to; do
  if [[ "$from" < "$to" ]] && grep -qxF -- "$to $from" <<<"$folder_edges"; then
    complain "$from/" "$to/" "folders that include each other"
  fi
done <<<"$folder_edges"

if ((status == 0)); then
  echo "floors: no file includes from a floor above its own"
fi
exit $status
