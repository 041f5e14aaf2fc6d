#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Runs as root, or through sudo when not root. With "fuzz" it also installs
# what the libFuzzer targets need; with "release" what the release check
# needs: clang++ for the second compiler, and the packaging tools.
set -euo pipefail

# tzdata: the zones whose changes of offset the tests of local times cross;
# mtools: the FAT images that the tests of DOS names in code pages make;
# time (GNU time): the peak memory jex's benchmark shows; dosfstools,
# mtools, fdisk and genisoimage: the disk images that the image tests, the
# image fuzz seeds, the image benchmark and the sample drive are built from;
# qemu-utils (qemu-img): the same images in virtual machines' containers;
# libdsk-utils (dsktrans) and bchunk: what read back the ImageDisk,
# TeleDisk and raw CD images the tests write; libarchive-dev and pkgconf:
# the archives read through libarchive (LZH, CAB, RAR, 7z, tar), found by
# pkg-config.
packages=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev
          clang-format util-linux libdeflate-dev tzdata mtools time
          dosfstools fdisk genisoimage qemu-utils libdsk-utils bchunk
          libarchive-dev pkgconf)
# mandoc: the man pages' lint; bash: the completion's tests.
packages+=(mandoc bash)
# zip, unzip and arj: the archives the archive tests and fuzz seeds are
# made of; p7zip-full: more ZIP seeds, made another way, and 7z archives;
# jlha-utils and lhasa: LZH archives, made and read back; gcab: CAB files.
packages+=(zip unzip arj p7zip-full jlha-utils lhasa gcab)
case "${1:-}" in
fuzz)
  packages+=(clang libclang-rt-dev)
  ;;
release)
  # dpkg-dev gives dpkg-shlibdeps (the package's dependencies) and
  # dpkg-buildflags; man-db gives man -l; CPack finds the programs among
  # the package's files with file; binutils strips them; fakeroot lets
  # someone other than root try the package in a throwaway root.
  packages+=(clang dpkg-dev lintian man-db file binutils fakeroot)
  ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
