#!/usr/bin/env bash
# Runs libFuzzer targets side by side for a while, then sums each one up.
#   run_fuzzers.sh BUILD_DIR SECONDS TARGET_fuzz ...
# Each target starts from its seed corpus fuzz/corpus/NAME (read only) and
# keeps what it finds in BUILD_DIR/corpus/NAME; a crashing input lands in
# BUILD_DIR/findings/NAME/, where it can be replayed by giving it to the
# target (or to NAME_replay in the normal build). FUZZ_WORKERS processes
# fuzz each target (default 4); fuzz/NAME.dict is used when there is one.
# Seeds built by a script (fuzz/make_NAME_seeds.sh; make_zip_seeds.sh for
# arj and libarchive too, make_image_seeds.sh for containers) are built into
# BUILD_DIR/seeds/NAME first and read from there too. Paths given to a
# target must be absolute: the harness moves to a scratch directory of its
# own before the first input.
set -euo pipefail

build=$(cd "$1" && pwd)
seconds=$2
shift 2
workers=${FUZZ_WORKERS:-4}
here=$(cd "$(dirname "$0")" && pwd)

# Memory and time limits: an input that makes a target take more than
# these is a finding. ASan's quarantine of freed memory counts as resident,
# so it is kept well below the limit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
limits=(-rss_limit_mb=256 -malloc_limit_mb=64 -timeout=5)

pids=()
for target in "$@"; do
  name=${target%_fuzz}
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  dict=()
  [[ -f $here/$name.dict ]] && dict=(-dict="$here/$name.dict")
  seeds=()
  script=$here/make_${name}_seeds.sh
  # The archive targets share one script, told which seeds to make.
  [[ $name == arj || $name == libarchive ]] && script=$here/make_zip_seeds.sh
  [[ $name == containers ]] && script=$here/make_image_seeds.sh
  if [[ -f $script ]]; then
    bash "$script" "$build/seeds/$name" "$name"
    seeds=("$build/seeds/$name")
  fi
  [[ -d $here/corpus/$name ]] && seeds+=("$here/corpus/$name")
  echo "fuzzing $name for $seconds s with $workers workers" \
       "(log: $build/findings/$name.log)"
  "$build/fuzz/$target" -fork="$workers" -max_total_time="$seconds" \
    "${limits[@]}" \
    -artifact_prefix="$build/findings/$name/" "${dict[@]}" \
    "$build/corpus/$name" "${seeds[@]}" \
    >"$build/findings/$name.log" 2>&1 &
  pids+=($!)
done

status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done

for target in "$@"; do
  name=${target%_fuzz}
  log=$build/findings/$name.log
  echo "== $name"
  grep -E '^#[0-9]+' "$log" | tail -1 || true
  grep -E 'ERROR|fuzz check failed|deadly signal' "$log" | head -5 || true
  ls "$build/findings/$name"
done
exit $status
