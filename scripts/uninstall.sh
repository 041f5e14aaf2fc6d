#!/usr/bin/env bash
# Removes the files an install put in place, as listed in its manifest, and
# then the empty directories below the project's own directories (given
# after the manifest). The manifest's paths, like the directories, are
# without DESTDIR, which is prepended as at install. Directories shared
# with other programs (bin, share/man/man1) stay.
set -euo pipefail

manifest="${1:?usage: uninstall.sh MANIFEST [OWN_DIRECTORY ...]}"
shift
if [[ ! -f "$manifest" ]]; then
  echo "uninstall.sh: $manifest not found: nothing was installed from" \
       "this build" >&2
  exit 1
fi

while IFS= read -r file || [[ -n "$file" ]]; do
  [[ -z "$file" ]] && continue
  file="${DESTDIR:-}$file"
  if [[ -e "$file" || -L "$file" ]]; then
    echo "-- Removing: $file"
    rm -f -- "$file"
  fi
done <"$manifest"

for dir in "$@"; do
  dir="${DESTDIR:-}$dir"
  if [[ -d "$dir" ]]; then
    find "$dir" -depth -type d -empty -print -delete |
      sed 's/^/-- Removing: /'
  fi
done
