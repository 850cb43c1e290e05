#!/usr/bin/env bash
# The benchmark: clefdex against the floor, the least work the listing needs.
#
#   bench/run.sh [N]        N scores in the timed folder (default 20000)
#
# Builds clefdex and the benchmark programs in release mode in their own
# build directory, makes the folders, checks that clefdex prints the floor's
# bytes exactly, then prints
#   - the median ratio of wall times clefdex/floor over interleaved pairs
#     (A B A B ..., after a warm-up, warm cache; with BENCH_RUNS above 1 each
#     of a pair's two times is the median of that many runs in a row),
#   - the system calls per matching file (".mus" in any case) of each,
#   - clefdex's peak memory at 1,000 and at BENCH_LARGE files.
# Environment: BENCH_PAIRS (timed pairs, default 31, at least 7),
# BENCH_RUNS (runs of each program in a pair, default 1: strictly A B A B),
# BENCH_LARGE (files of the large memory run, default 100000; 0 skips it),
# BENCH_BUILD (build directory, default build-bench), BENCH_WORK (where the
# folders go, default a fresh temporary directory, removed afterwards).
# Needs cmake, a C and C++ compiler, hyperfine, strace and /usr/bin/time.
# Exits non-zero when the outputs differ; the figures themselves are
# reported, not judged.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-20000}
pairs=${BENCH_PAIRS:-31}
runs=${BENCH_RUNS:-1}
large=${BENCH_LARGE:-100000}
build=${BENCH_BUILD:-build-bench}
if (( pairs < 7 )); then pairs=7; fi

if [[ -n ${BENCH_WORK:-} ]]; then
  work=$BENCH_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

echo "== build (release, $build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCLEFDEX_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target clefdex bench_floor bench_make_folder >/dev/null
build=$(cd "$build" && pwd)
clefdex=$build/clefdex
floor=$build/bench/bench_floor
make_folder=$build/bench/bench_make_folder

# A fresh folder of $2 entries at $1.
make_scores() {
  rm -rf "$1"
  "$make_folder" "$1" "$2"
}

matching_count() {
  find "$1" -mindepth 1 -maxdepth 1 -iname '*.mus' | wc -l
}

# Total system calls of a run of "$@", standard output discarded.
syscall_count() {
  local report=$work/strace.txt
  strace -c -f -o "$report" "$@" >/dev/null
  awk '$NF == "total" { print $4 }' "$report"
}

peak_kib() {
  /usr/bin/time -f %M -o "$work/time.txt" "$@" >/dev/null
  tail -n 1 "$work/time.txt"
}

median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

folder=$work/scores-$count
echo "== folder: $count entries"
make_scores "$folder" "$count"
matching=$(matching_count "$folder")
echo "matching files: $matching"

echo "== output check"
"$clefdex" "$folder" >"$work/clefdex.out"
"$floor" "$folder" >"$work/floor.out"
if ! cmp "$work/clefdex.out" "$work/floor.out"; then
  echo "FAIL: clefdex and the floor print different bytes" >&2
  exit 1
fi
echo "identical: $(wc -l <"$work/clefdex.out") lines, $(wc -c <"$work/clefdex.out") bytes"

echo "== timing: $pairs pairs of clefdex then floor ($runs run each), after a warm-up"
hyperfine -N --warmup 5 --runs 1 --style none \
  "$clefdex $folder" "$floor $folder" >/dev/null
ratios=$work/ratios.txt
: >"$ratios"
for ((i = 1; i <= pairs; i++)); do
  hyperfine -N --runs "$runs" --style none --export-csv "$work/pair.csv" \
    "$clefdex $folder" "$floor $folder" >/dev/null
  # Rows: header, clefdex, floor; column 4 is the median in seconds.
  awk -F, 'NR == 2 { a = $4 } NR == 3 { b = $4 } END { printf "%.4f\n", a / b }' \
    "$work/pair.csv" >>"$ratios"
done
ratio=$(median <"$ratios")
echo "ratios: $(sort -g "$ratios" | tr '\n' ' ')"
echo "median ratio clefdex/floor: $ratio"

echo "== system calls per matching file (strace -c -f)"
clefdex_calls=$(syscall_count "$clefdex" "$folder")
floor_calls=$(syscall_count "$floor" "$folder")
awk -v c="$clefdex_calls" -v f="$floor_calls" -v m="$matching" 'BEGIN {
  printf "clefdex: %d calls, %.3f per matching file\n", c, c / m
  printf "floor:   %d calls, %.3f per matching file\n", f, f / m }'

echo "== clefdex peak memory (/usr/bin/time -f %M)"
small=$work/scores-1000
make_scores "$small" 1000
small_kib=$(peak_kib "$clefdex" "$small")
rm -rf "$small"
echo "1000 files: $small_kib KiB"
if (( large > 0 )); then
  rm -rf "$folder"  # Room for the large folder.
  big=$work/scores-$large
  make_scores "$big" "$large"
  large_kib=$(peak_kib "$clefdex" "$big")
  rm -rf "$big"
  echo "$large files: $large_kib KiB"
  echo "difference: $((large_kib - small_kib)) KiB"
fi
