#!/usr/bin/env bash
# Lays out the sample drive: copies sample/ to the directory given (removing
# what was there) and gives every file its date, since git keeps none. The
# dates are local times, as a DOS machine's clock kept them. Then it makes
# the floppy image FLOPPY.IMG on the drive (see the end).
set -euo pipefail

src="$(cd "$(dirname "$0")/.." && pwd)/sample"
dest="${1:?usage: lay-out-sample.sh DESTINATION [--no-image]}"
# --no-image leaves the floppy image out, for a build without mkfs.fat and
# mtools (the programs themselves need neither).
no_image="${2:-}"

rm -rf "$dest"
mkdir -p "$dest"
cp -R "$src"/. "$dest"/

declare -A dated=()
# path on the drive          date and time of last write
while read -r path day time; do
  touch -d "$day $time" "$dest/$path"
  dated["$path"]=1
done <<'DATES'
AUTOEXEC.BAT             1995-01-14 21:05
CONFIG.SYS               1995-01-14 21:07
dos/COMMAND.COM          1994-05-31 06:22
dos/EDIT.COM             1994-05-31 06:22
dos/README.TXT           1994-05-31 06:22
util/PKZIP.EXE           1993-02-01 02:04
util/LIST.COM            1994-08-20 09:00
util/readme.txt          1994-09-02 18:30
games/doom/DOOM.EXE      1994-10-25 01:09
games/doom/DOOM1.WAD     1994-10-25 01:09
games/doom/FILE_ID.DIZ   1994-10-25 01:09
games/keen/KEEN4.EXE     1991-12-15 04:00
games/keen/file_id.diz   1991-12-15 04:00
backup/AUTOEXEC.BAT      1995-01-15 08:30
backup/COMMAND.COM       1995-01-15 08:30
backup/DOOM1.WAD         1994-03-11 12:00
backup/PKZIP.EXE         1990-03-15 01:10
backup/old/COMMAND.COM   1994-06-01 19:45
backup/old/Config.Sys    1993-07-04 10:10
DATES

# A file added to sample/ without a line above would show the day it was
# checked out; say so rather than show a wrong date.
while IFS= read -r file; do
  if [[ -z "${dated[$file]:-}" ]]; then
    echo "lay-out-sample.sh: no date for sample/$file" >&2
    exit 1
  fi
done < <(cd "$dest" && find . -type f | sed 's|^\./||')

[[ "$no_image" == --no-image ]] && exit 0

# A floppy image on the drive, made with mtools: a copy of PKZIP.EXE from
# UTIL and a batch file. qorl's run walks it with jex's -m, as the
# directory C:\FLOPPY.IMG. mtools stores each file's modification time as
# its DOS date; with TZ=UTC here and for touch, that is the time written.
floppy_files=$(mktemp -d)
trap 'rm -rf "$floppy_files"' EXIT
cp "$src/util/PKZIP.EXE" "$floppy_files/PKZIP.EXE"
printf '@ECHO OFF\r\nPKZIP -X A:\\\r\n' > "$floppy_files/INSTALL.BAT"
export MTOOLS_SKIP_CHECK=1
TZ=UTC touch -d '1993-02-01 02:04' "$floppy_files/PKZIP.EXE"
TZ=UTC touch -d '1995-02-10 17:30' "$floppy_files/INSTALL.BAT"
# --invariant: a fixed serial number and label date, so the image is the
# same on every build.
PATH=/usr/sbin:/sbin:$PATH mkfs.fat --invariant -C -F 12 -n SAMPLE \
  "$dest/FLOPPY.IMG" 360 >/dev/null
for name in INSTALL.BAT PKZIP.EXE; do
  TZ=UTC mcopy -m -i "$dest/FLOPPY.IMG" "$floppy_files/$name" "::/$name"
done
