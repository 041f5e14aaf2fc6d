#!/usr/bin/env bash
# Builds the seed images of the image fuzz target in the directory given:
# small volumes of every kind the reader knows, made by mkfs.fat, mtools,
# sfdisk, genisoimage and qemu-img, most cut to their first 64 KiB (a
# reader must take an image shorter than its boot sector says); none is
# over 128 KiB but the chain of 300 logical drives, of 153 KiB. Run by
# CTest before the replay, and by `make fuzz`.
set -euo pipefail

out=${1:?usage: make_image_seeds.sh DIRECTORY}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export MTOOLS_SKIP_CHECK=1 TZ=UTC
PATH=/usr/sbin:/sbin:$PATH

max=65536

# A few files and directories on volume $1 (an image, or IMAGE@@OFFSET).
fill() {
  printf 'hello\n' > a; touch -d '1994-05-31 06:22:10' a
  head -c 3000 /dev/zero | tr '\0' 'z' > b; touch -d '2038-01-19 03:14:08' b
  mcopy -m -i "$1" a ::/README.TXT
  mmd -i "$1" ::/GAMES ::/GAMES/DOOM
  mcopy -m -i "$1" b ::/GAMES/DOOM/DOOM1.WAD
  mcopy -m -i "$1" a "::/Long File Name.txt"
  mcopy -m -i "$1" a ::/GONE.TXT
  mdel -i "$1" ::/GONE.TXT
  mcopy -m -i "$1" b ::/GAMES/KEEN.EXE
}

seed() {
  head -c "$max" "$1" > "$out/$2"
}

# FAT12: a tiny volume, whole, with a floppy image inside it.
printf 'inner\n' > c
mkfs.fat -C -F 12 -s 1 -R 1 -f 1 -r 16 -n SEED inner.img 40 >/dev/null
mcopy -m -i inner.img c ::/INNER.TXT
mkfs.fat -C -F 12 -s 1 -R 1 -f 2 -r 16 fat12.img 64 >/dev/null
mcopy -i fat12.img inner.img ::/DISK01.IMG
fill fat12.img
seed fat12.img fat12

# FAT12, a 1.44 MB floppy cut short.
mkfs.fat -C -F 12 floppy.img 1440 >/dev/null
fill floppy.img
seed floppy.img fat12_floppy_cut

# FAT16 with the smallest FAT that makes it one; one FAT copy.
mkfs.fat -C -F 16 -s 1 -R 1 -f 1 -r 16 fat16.img 2100 >/dev/null
fill fat16.img
seed fat16.img fat16

# FAT32, with its boot sector and the start of its FAT.
mkfs.fat -C -F 32 -s 1 -R 2 -f 1 -b 0 fat32.img 34000 >/dev/null
fill fat32.img
seed fat32.img fat32_cut

# A partitioned disk: a primary FAT12 volume, an extended partition with
# two logical ones.
truncate -s 128K hd.img
printf 'label: dos\nstart=1, size=80, type=1\nstart=81, size=170, type=5\nstart=82, size=80, type=1\nstart=163, size=80, type=6\n' |
  sfdisk --no-reread --no-tell-kernel -q hd.img
for part in 1:PRIMARY.TXT 82:LOGICAL1.TXT 163:LOGICAL2.TXT; do
  sector=${part%%:*} name=${part#*:}
  mkfs.fat -F 12 -s 1 -R 1 -f 1 -r 16 --offset "$sector" hd.img 40 >/dev/null 2>&1
  mcopy -i "hd.img@@$((sector * 512))" a "::/$name"
done
cp hd.img "$out/partitioned"

# Little-endian fields as printf escapes, and bytes written into a file.
le16() { printf '\\x%02x\\x%02x' $(( $1 & 255 )) $(( $1 >> 8 & 255 )); }
le32() { le16 $(( $1 & 65535 )); le16 $(( $1 >> 16 & 65535 )); }
put() {  # file, offset, printf format of the bytes
  printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# A FAT directory entry: 11 name bytes, attributes, first cluster, size.
dir_entry() {
  printf '%-11s' "$1"; printf "\\x$2"; head -c 14 /dev/zero
  printf "$(le16 "$3")$(le32 "$4")"
}
# A FAT12 entry's 12 bits, in the FAT that begins fat_offset bytes in.
fat12_set() {  # image, fat_offset, cluster, value
  local at=$(( $2 + $3 * 3 / 2 )) old
  old=$(od -An -tu2 -j "$at" -N2 "$1" | tr -d ' ')
  if (( $3 % 2 )); then old=$(( (old & 0x000F) | $4 << 4 ))
  else old=$(( (old & 0xF000) | $4 )); fi
  put "$1" "$at" "$(le16 "$old")"
}
first_cluster() {  # image, 11 name bytes: that entry's first cluster
  local at
  at=$(grep -obUa -m1 "$2" "$1" | head -1 | cut -d: -f1)
  od -An -tu2 -j $(( at + 26 )) -N2 "$1" | tr -d ' '
}

# Cross-linked directories: A, B and C each begin in a cluster of their
# own, full of deleted entries, and go on into the clusters of T.DAT,
# which hold 64 file entries: A and B into its first, C into its second.
mkfs.fat -C -F 12 -s 1 -R 1 -f 1 -r 16 xlink.img 64 >/dev/null
mmd -i xlink.img ::/A ::/B ::/C
for (( i = 0; i < 64; i++ )); do
  dir_entry "$(printf 'F%04d   TXT' "$i")" 20 0 0
done > entries
mcopy -i xlink.img entries ::/T.DAT
data=$(( (1 + 1 + 1) * 512 ))  # boot sector, the FAT, the root
t=$(first_cluster xlink.img 'T       DAT')
for dir in A:"$t" B:"$t" C:$(( t + 1 )); do
  c=$(first_cluster xlink.img "$(printf '%-11s' "${dir%%:*}")")
  for (( e = 2; e < 16; e++ )); do
    put xlink.img $(( data + (c - 2) * 512 + e * 32 )) '\xe5'
  done
  fat12_set xlink.img 512 "$c" "${dir#*:}"
done
cp xlink.img "$out/cross_linked"

# An extended partition of 300 logical drives, one table a sector, each
# drive the small FAT12 volume after them (cut to its first sectors).
{
  head -c 446 /dev/zero
  printf "\\x00\\x00\\x00\\x00\\x05\\x00\\x00\\x00$(le32 1)$(le32 300)"
  head -c 48 /dev/zero; printf '\x55\xaa'
  for (( i = 0; i < 300; i++ )); do
    head -c 446 /dev/zero
    printf "\\x00\\x00\\x00\\x00\\x01\\x00\\x00\\x00$(le32 $(( 300 - i )))$(le32 80)"
    if (( i < 299 )); then
      printf "\\x00\\x00\\x00\\x00\\x05\\x00\\x00\\x00$(le32 $(( i + 1 )))$(le32 1)"
    else
      head -c 16 /dev/zero
    fi
    head -c 32 /dev/zero; printf '\x55\xaa'
  done
  head -c 2048 fat12.img
} > "$out/logical_300"

# A tree 1,000 directories deep, one in each 128-byte cluster: each holds
# ".", ".." and D, the next. A DOS path reaches 32 of them.
{
  printf '\xeb\x3c\x90SEEDTREE'
  printf "$(le16 128)\\x01$(le16 1)\\x01$(le16 4)$(le16 1014)\\xf8$(le16 12)"
  printf "$(le16 1)$(le16 1)$(le32 0)$(le32 0)"
  head -c $(( 128 - 36 )) /dev/zero
  # The FAT: every cluster a chain of one.
  { printf '\xf8\xff\xff'
    for (( c = 2; c < 1002; c += 2 )); do printf '\xff\xff\xff'; done
    head -c $(( 12 * 128 - 3 - 1500 )) /dev/zero; }
  dir_entry D 10 2 0; head -c 96 /dev/zero
  for (( c = 2; c < 1002; c++ )); do
    dir_entry . 10 "$c" 0; dir_entry .. 10 $(( c == 2 ? 0 : c - 1 )) 0
    if (( c < 1001 )); then dir_entry D 10 $(( c + 1 )) 0
    else head -c 32 /dev/zero; fi
    head -c 32 /dev/zero
  done
} > "$out/tree_1000"

# A fixed VHD: the small FAT12 volume and a footer.
cp fat12.img disk.vhd
{ printf 'conectix'; head -c 52 /dev/zero; printf '\0\0\0\2'; head -c 448 /dev/zero; } >> disk.vhd
tail -c 512 disk.vhd > footer
{ head -c 16384 disk.vhd; cat footer; } > "$out/fixed_vhd"

# The small FAT12 volume in each container qemu-img writes, whole where
# that fits in 128 KiB: dynamic VHD and VDI (cut: their one block is the
# volume and zeros), qcow2 versions 3 and 2 in clusters of 512 bytes, and
# a monolithic sparse VMDK of small grain tables.
for c in vpc:dynamic_vhd vdi:vdi qcow2,cluster_size=512:qcow2 \
         qcow2,compat=0.10,cluster_size=512:qcow2_v2 vmdk:vmdk; do
  spec=${c%%:*} name=${c#*:}
  format=${spec%%,*} options=()
  [[ $spec == *,* ]] && options=(-o "${spec#*,}")
  qemu-img convert -q -f raw -O "$format" "${options[@]}" fat12.img "$name.img"
  if (( $(stat -c %s "$name.img") <= 2 * max )); then
    cp "$name.img" "$out/$name"
  else
    seed "$name.img" "$name"
  fi
done

# The dynamic VHD made a differencing one: its type in both footers, and a
# relative parent locator (".\BASE.VHD" in UTF-16LE) in the header's
# reserved bytes. A fuzz input has no directory to find its parent in.
cp dynamic_vhd.img differencing_vhd.img
size=$(stat -c %s differencing_vhd.img)
patch_at() {
  printf "$2" | dd of=differencing_vhd.img bs=1 seek="$1" conv=notrunc \
    status=none
}
patch_at 63 '\x04'
patch_at $(( size - 512 + 63 )) '\x04'
patch_at $(( 512 + 576 )) 'W2ru\x00\x00\x02\x00\x00\x00\x00\x14\x00\x00\x00\x00'
patch_at $(( 512 + 576 + 16 )) '\x00\x00\x00\x00\x00\x00\x05\x00'
patch_at 1280 '.\x00\\\x00B\x00A\x00S\x00E\x00.\x00V\x00H\x00D\x00'
if (( size <= 2 * max )); then
  cp differencing_vhd.img "$out/differencing_vhd"
else
  seed differencing_vhd.img differencing_vhd
fi

# The small FAT12 volume (8 tracks of 16 sectors) as ImageDisk keeps it,
# sectors in the order 1, 9, 2, 10, ..., a sector of zeros as its fill
# byte, and the first sector of the last track lost; and as TeleDisk keeps
# it, raw sectors, with a comment block.
order="1 9 2 10 3 11 4 12 5 13 6 14 7 15 8 16"
sector_of() {  # track, sector number: the sector's 512 bytes
  dd if=fat12.img bs=512 skip=$(( $1 * 16 + $2 - 1 )) count=1 status=none
}
{
  printf 'IMD 1.18: 24/12/2026 13:00:00\r\nseed\r\n\x1a'
  for t in 0 1 2 3 4 5 6 7; do
    printf "\\x05\\x$(printf %02x $t)\\x00\\x10\\x02"
    for s in $order; do printf "\\x$(printf %02x "$s")"; done
    for s in $order; do
      if (( t == 7 && s == 1 )); then
        printf '\x00'
      elif [[ -z $(sector_of $t "$s" | tr -d '\0' | head -c 1) ]]; then
        printf '\x02\x00'
      else
        printf '\x01'; sector_of $t "$s"
      fi
    done
  done
} > "$out/imd"
# TeleDisk's CRC-16 (polynomial 0xA097, from 0) of the bytes given in hex.
crc16() {
  local crc=0 byte bit
  for byte in "$@"; do
    crc=$(( crc ^ (0x$byte << 8) ))
    for bit in 1 2 3 4 5 6 7 8; do
      if (( crc & 0x8000 )); then crc=$(( (crc << 1 ^ 0xA097) & 0xFFFF ))
      else crc=$(( crc << 1 & 0xFFFF )); fi
    done
  done
  printf '\\x%02x\\x%02x' $(( crc & 0xFF )) $(( crc >> 8 ))
}
{
  printf 'TD\x00\x00\x15\x02\x04\x80\x00\x01'
  printf "$(crc16 54 44 00 00 15 02 04 80 00 01)"
  printf '\x00\x00\x05\x00\x7e\x0b\x18\x0d\x00\x00seed\x00'
  for t in 0 1 2 3 4 5 6 7; do
    printf "\\x10\\x$(printf %02x $t)\\x00\\x00"
    for s in $order; do
      printf "\\x$(printf %02x $t)\\x00\\x$(printf %02x "$s")\\x02\\x00\\x00"
      printf '\x01\x02\x00'; sector_of $t "$s"
    done
  done
  printf '\xff'
} > "$out/td0"

# A DOS 1.x floppy: no BPB, the media byte 0xFE in the first FAT entry.
mkfs.fat -C -F 12 -M 0xFE -s 1 -r 64 -R 1 -f 2 dos1.img 160 >/dev/null
mcopy -i dos1.img a ::/COMMAND.COM
dd if=/dev/zero of=dos1.img bs=1 seek=3 count=59 conv=notrunc status=none
seed dos1.img dos1_floppy

# ISO 9660, level 1.
mkdir -p cd/GAMES
cp a cd/README; cp b cd/GAMES/DOOM.EXE; cp a cd/SETUP.EXE
genisoimage -quiet -o cd.iso cd
seed cd.iso iso9660

# The CD cut short, in raw sectors of mode 1: sync, header, the block, and
# zeros for the error codes.
blocks=$(( $(stat -c %s "$out/iso9660") / 2048 ))
for (( i = 0; i < blocks; i++ )); do
  printf '\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00\x00\x02\x00\x01'
  dd if="$out/iso9660" bs=2048 skip=$i count=1 status=none
  head -c 288 /dev/zero
done > "$out/raw_cd"
