#!/usr/bin/env bash
# Builds the seed archives of the zip, arj and libarchive fuzz targets in
# the directory given: small ZIP files made by zip and 7z (stored and
# deflated members, subfolders, a zipped floppy image, an encrypted member,
# ZIP64 from a stream), ARJ files made by arj, and the archives read
# through libarchive (LZH by lha, CAB by gcab, 7z by 7z, tar plain and
# compressed by tar, a floppy image in a 7z), each a few KiB. A tool that
# is missing leaves its seeds out. Run by CTest before the replay, and by
# `make fuzz`.
#   make_zip_seeds.sh DIRECTORY [zip|arj|libarchive]
set -euo pipefail

out=${1:?usage: make_zip_seeds.sh DIRECTORY [zip|arj|libarchive]}
kind=${2:-zip}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export MTOOLS_SKIP_CHECK=1 TZ=UTC
PATH=/usr/sbin:/sbin:$PATH

mkdir -p GAMES/KEEN UTIL
printf 'hello\r\n' > README.TXT
touch -d '1994-05-31 06:22:10' README.TXT
head -c 3000 /dev/zero | tr '\0' 'z' > GAMES/DOC.TXT
seq 1 400 > GAMES/KEEN/KEEN4.EXE
printf 'list' > UTIL/LIST.COM
printf 'long' > 'Long File Name.txt'
files=(README.TXT GAMES/DOC.TXT GAMES/KEEN/KEEN4.EXE UTIL/LIST.COM
       'Long File Name.txt')

if [[ $kind == zip ]]; then
  if command -v zip >/dev/null; then
    zip -q -X -n .EXE "$out/area.zip" "${files[@]}"
    zip -q -X -r "$out/tree.zip" GAMES UTIL
    zip -q -X -P secret "$out/encrypted.zip" README.TXT UTIL/LIST.COM
    seq 1 50 | zip -q -X "$out/stream.zip" -
    mkfs.fat -C -F 12 -s 1 -R 1 -f 1 -r 16 inner.img 40 >/dev/null
    mcopy -i inner.img README.TXT ::/INNER.TXT
    zip -q -X "$out/floppy.zip" inner.img
    zip -q -X "$out/nested.zip" "$out/floppy.zip" README.TXT
  fi
  if command -v 7z >/dev/null; then
    7z a -tzip -bd -bso0 "$out/7z.zip" "${files[@]}"
  fi
elif [[ $kind == arj ]]; then
  if command -v arj >/dev/null; then
    arj a -y "$out/area.arj" "${files[@]}" >/dev/null
    arj a -y -m0 "$out/stored.arj" README.TXT UTIL/LIST.COM >/dev/null
  fi
else
  if command -v lha >/dev/null; then
    lha a "$out/area.lzh" README.TXT GAMES/DOC.TXT UTIL/LIST.COM >/dev/null
  fi
  if command -v gcab >/dev/null; then
    gcab -cz "$out/area.cab" README.TXT GAMES/DOC.TXT UTIL/LIST.COM
    gcab -c "$out/stored.cab" README.TXT UTIL/LIST.COM
  fi
  if command -v 7z >/dev/null; then
    7z a -bd -bso0 "$out/area.7z" "${files[@]}"
    mkfs.fat -C -F 12 -s 1 -R 1 -f 1 -r 16 inner.img 40 >/dev/null
    mcopy -i inner.img README.TXT ::/INNER.TXT
    7z a -bd -bso0 "$out/floppy.7z" inner.img
  fi
  tar cf "$out/area.tar" "${files[@]}"
  tar czf "$out/area.tgz" README.TXT GAMES
  tar cJf "$out/area.txz" README.TXT UTIL
fi
