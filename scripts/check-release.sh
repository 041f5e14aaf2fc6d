#!/usr/bin/env bash
# What a packager does with the project, on a fresh copy of the tree (the
# files git tracks, as they are now) in a scratch directory:
#  1. every build type with g++ and with clang++, without the test
#     libraries (BUILD_TESTING off, GoogleTest not even looked for);
#  2. make install with PREFIX and DESTDIR, the staged programs run on the
#     staged sample drive, make uninstall leaving nothing of the project's;
#  3. make deb, lintian without errors, the versions agreeing, and a trial
#     install in a throwaway root: dpkg -i, qorl on the installed sample,
#     dpkg -r, nothing left behind;
#  4. man -l of each page, from the tree and from the package.
# Usage: check-release.sh [JOBS]
set -euo pipefail

jobs="${1:-$(nproc)}"
repo="$(cd "$(dirname "$0")/.." && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/qorl-check-release.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

step() { printf '\n== %s\n' "$*"; }
fail() { echo "check-release: $*" >&2; exit 1; }

# The report every installed qorl must give on its installed sample drive:
# that of the first build's programs on the sample laid out in its build
# tree (in UTC, as installed), which must report at least one duplicate.
reference="$scratch/reference-report"

# Runs BIN_DIR/qorl on the sample drive SAMPLE in a scratch directory, with
# only BIN_DIR and the system's directories on PATH, and compares the
# report with the reference (or makes it the reference, the first time),
# the banner and what is left in the directory.
check_sample_report() {
  local bin_dir=$1 sample=$2 version=$3 work
  work="$(mktemp -d "$scratch/run.XXXXXX")"
  (cd "$work" &&
    env -i PATH="$bin_dir:/usr/bin:/bin" TZ=UTC0 JEXDRIVES="C=$sample" \
      qorl >"$work.out" 2>"$work.err") ||
    fail "qorl on $sample failed: $(cat "$work.err")"
  if [[ ! -f "$reference" ]]; then
    grep -q '^# of duplicated filenames: [1-9]' "$work.out" ||
      fail "no duplicates on the sample drive: $(cat "$work.out")"
    cp "$work.out" "$reference"
  fi
  diff -u "$reference" "$work.out" || fail "the report of $sample"
  [[ "$(cat "$work.err")" == "QORL $version (386-extended) 2026-12-22" ]] ||
    fail "the banner is $(cat "$work.err")"
  [[ -z "$(ls -A "$work")" ]] || fail "qorl left $(ls -A "$work")"
  [[ "$(env -i PATH="$bin_dir" jex --version)" == "jex $version" ]] ||
    fail "jex --version: $(env -i PATH="$bin_dir" jex --version)"
  echo "qorl and jex from $bin_dir report $sample as expected"
}

# man -l must format the page without a word on the standard error.
check_man_page() {
  local page=$1 err
  err="$(MANPAGER=cat MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)" ||
    fail "man -l $page failed: $err"
  [[ -z "$err" ]] || fail "man -l $page: $err"
  MANPAGER=cat man -l "$page" 2>/dev/null | grep -q '^NAME' ||
    fail "man -l $page shows no NAME section"
  echo "man -l $page: clean"
}

step "a fresh copy of the tree"
src="$scratch/src"
mkdir -p "$src"
(cd "$repo" && git ls-files -z | xargs -0 cp --parents -t "$src")
version="$(sed -n 's/^project(qorl VERSION \([0-9.]*\) .*/\1/p' \
  "$src/CMakeLists.txt")"
[[ -n "$version" ]] || fail "no version in CMakeLists.txt"
echo "version $version"

for cxx in g++ clang++; do
  for type in Release RelWithDebInfo Debug MinSizeRel; do
    step "$type build with $cxx"
    build="$scratch/build-$cxx-$type"
    cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE="$type" \
      -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_TESTING=OFF \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DQORL_WERROR=ON >/dev/null
    cmake --build "$build" -j "$jobs" >"$build.log" 2>&1 ||
      { cat "$build.log"; fail "the $type build with $cxx failed"; }
    if grep -q 'warning:' "$build.log"; then
      cat "$build.log"
      fail "the $type build with $cxx warns"
    fi
    [[ -x "$build/qorl" && -x "$build/jex" ]] || fail "no qorl or jex"
    if [[ ! -f "$reference" ]]; then
      check_sample_report "$build" "$build/installed-sample" "$version"
    fi
  done
  step "cmake --install --prefix of the Release build with $cxx"
  stage="$scratch/stage-$cxx"
  cmake --install "$scratch/build-$cxx-Release" --prefix "$stage" >/dev/null
  check_sample_report "$stage/bin" "$stage/share/qorl/sample" "$version"
done

step "make install PREFIX=/opt/qorl DESTDIR=…, then make uninstall"
destdir="$scratch/destdir"
make -C "$src" --no-print-directory install PREFIX=/opt/qorl \
  DESTDIR="$destdir" JOBS="$jobs" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "make install failed"; }
installed=(bin/qorl bin/jex share/man/man1/qorl.1 share/man/man1/jex.1
           share/doc/qorl/README.md share/doc/qorl/LICENSE
           share/qorl/sample/AUTOEXEC.BAT
           share/bash-completion/completions/qorl
           share/bash-completion/completions/jex)
for f in "${installed[@]}"; do
  [[ -f "$destdir/opt/qorl/$f" ]] || fail "make install put no $f in place"
done
(cd "$destdir" && find . -type f | sort)
check_sample_report "$destdir/opt/qorl/bin" \
  "$destdir/opt/qorl/share/qorl/sample" "$version"
make -C "$src" --no-print-directory uninstall DESTDIR="$destdir" \
  >"$scratch/uninstall.log" 2>&1 ||
  { cat "$scratch/uninstall.log"; fail "make uninstall failed"; }
left="$(cd "$destdir" && find . -mindepth 1 -not -type d)"
[[ -z "$left" ]] || fail "make uninstall left $left"
for d in share/qorl share/doc/qorl; do
  [[ ! -e "$destdir/opt/qorl/$d" ]] || fail "make uninstall left $d"
done
echo "make uninstall removed every file, and the project's directories"

step "make deb"
make -C "$src" --no-print-directory deb JOBS="$jobs" \
  >"$scratch/deb.log" 2>&1 || { cat "$scratch/deb.log"; fail "make deb"; }
deb="$src/build-deb/qorl_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || fail "no $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
[[ "$(dpkg-deb --field "$deb" Version)" == "$version" ]] ||
  fail "the package's version is $(dpkg-deb --field "$deb" Version)"
dpkg-deb --field "$deb" Depends | grep -q 'libc6' ||
  fail "the package depends on no C library"

step "lintian"
# lintian warns when run as root, on the standard error; tags go to the
# standard output.
lintian --fail-on error --display-info --pedantic "$deb" 2>/dev/null ||
  fail "lintian finds errors"

step "a trial install in a throwaway root"
# dpkg --root installs into a directory of its own with its own database;
# the host's database and files are never touched. The new database holds
# the host's status of the package's dependencies, so that they count as
# met (the libraries themselves are the host's, used when qorl runs), each
# with an empty file list: nothing in the throwaway root belongs to them,
# so dpkg -r removes every directory the package brought.
root="$scratch/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/available"
: >"$admin/status"
for dep in $(dpkg-deb --field "$deb" Depends | tr ',|' '\n\n' |
             sed 's/(.*)//; s/ //g' | sort -u); do
  dpkg-query --status "$dep" >>"$admin/status"
  echo >>"$admin/status"
  : >"$admin/info/$(dpkg-query -W -f='${binary:Package}' "$dep").list"
done
# dpkg wants root; anyone else runs it under fakeroot, which the throwaway
# root's files, owned by the caller, allow.
as_root=()
[[ "$(id -u)" -eq 0 ]] || as_root=(fakeroot)
dpkg_root() {
  "${as_root[@]}" dpkg --root="$root" --log="$scratch/dpkg.log" "$@"
}
host_status="$(md5sum </var/lib/dpkg/status)"
dpkg_root --install "$deb"
check_sample_report "$root/usr/bin" "$root/usr/share/qorl/sample" "$version"
for page in "$root"/usr/share/man/man1/qorl.1.gz \
            "$root"/usr/share/man/man1/jex.1.gz; do
  check_man_page "$page"
done
dpkg_root --remove qorl
left="$(cd "$root" && find . -mindepth 1 \
  -not -path ./var -not -path ./var/lib -not -path './var/lib/dpkg*')"
[[ -z "$left" ]] || fail "dpkg -r left $left"
status="$(dpkg-query --admindir="$root/var/lib/dpkg" -W \
  -f='${db:Status-Abbrev}' qorl 2>/dev/null || true)"
[[ "$status" == "un "* || -z "$status" ]] ||
  fail "after dpkg -r qorl's status is '$status'"
[[ "$(md5sum </var/lib/dpkg/status)" == "$host_status" ]] ||
  fail "the host's package database changed"
echo "dpkg -r left nothing behind; the host's package database is as it was"

step "man -l of each page"
for page in "$src"/man/*.1; do
  check_man_page "$page"
done
bash "$src/scripts/lint-man-pages.sh" "$src"/man/*.1
echo "mandoc -Tlint: clean"

step "check-release passed"
