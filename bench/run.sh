#!/usr/bin/env bash
# The benchmark: clefdex against the floor, the least work the listing needs,
# linked statically as the least a process can cost to start.
#
#   bench/run.sh [N]        N scores in the large timed folder (default 20000)
#
# Builds clefdex and the benchmark programs in release mode in their own
# build directory, makes the folders, checks that clefdex writes the floor's
# bytes exactly, then prints
#   - the median ratio of wall times clefdex/floor over interleaved pairs
#     (A B B A A B ..., after a warm-up, warm cache; with BENCH_RUNS above 1 each
#     of a pair's two times is the median of that many runs in a row):
#       * BENCH_SMALL files (default 100) into an output file that each run
#         creates afresh (it is removed before every run), where starting the
#         process is most of the cost,
#       * the same into an output file that exists already,
#       * N files on standard output;
#   - the same pairs for clefdex as it is and for clefdex with the pool
#     forced on (no budget: workers at the first reads the storage keeps
#     waiting), each against one read at a time throughout, on the small
#     folder and on the N files: what the pool costs a warm folder;
#   - the system calls per matching file (".mus" in any case) of each,
#   - on slow storage, clefdex against the faster of two yardsticks,
#     bench_reference (64 requests in flight from one thread through
#     io_uring, where liburing is found) and bench_threads (64 threads, each
#     opening, reading and closing): N files with the page cache dropped
#     before each run (root), and BENCH_SHARE_FILES files (default 2000) on
#     the slow FUSE file system at BENCH_SHARE_DELAY microseconds a request
#     (default 500; root and /dev/fuse), once listing its entries' types and
#     once not (--untyped, as a network file system's cached listing), and
#     once with every other file named "cached-..." (answered at once),
#     BENCH_SLOW_RUNS runs each (default 5) after one that fills the
#     kernel's cache of names; with BENCH_WINE_EXE (a clefdex.exe) and wine,
#     also the Windows program on the share and on the share's own folder,
#     and with BENCH_WINE_THREADS_EXE (bench_threads_win32.exe, built with
#     the Windows program: bench/threads_win32.c) the 64-thread Windows
#     reader on the share beside it;
#     each part says SKIPPED, and why, where it cannot run;
#   - clefdex's peak memory at 1,000 and at BENCH_LARGE files.
# Environment: BENCH_PAIRS (timed pairs, default 41, at least 7),
# BENCH_RUNS (runs of each program in a pair, default 1: A B B A ...),
# BENCH_SMALL_RUNS (the same for the small folder, default 10),
# BENCH_SMALL (files of the small folder, default 100), BENCH_LARGE (files
# of the large memory run, default 100000; 0 skips it), BENCH_LINK (how
# clefdex is linked: static, runtime or shared; default static, the
# tarball's), BENCH_BUILD (build directory, default build-bench), BENCH_WORK
# (where the folders go, default a fresh temporary directory, removed
# afterwards), BENCH_CPU (the processor every timed run is held to with
# taskset, default 0), CLEFDEX_JOBS (parallel compile jobs, default 4).
# Needs cmake, a C and C++ compiler with a static C library, hyperfine,
# strace and /usr/bin/time; the slow share also libfuse3-dev and fuse3, the
# io_uring yardstick liburing-dev. Exits non-zero when the outputs differ; the
# figures themselves are reported, not judged.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-20000}
pairs=${BENCH_PAIRS:-41}
runs=${BENCH_RUNS:-1}
# A run over the small folder lasts about a millisecond, less than the
# machine's own jitter: each of a pair's two times there is the median of
# this many runs in a row.
small_runs=${BENCH_SMALL_RUNS:-10}
small_count=${BENCH_SMALL:-100}
large=${BENCH_LARGE:-100000}
build=${BENCH_BUILD:-build-bench}
jobs=${CLEFDEX_JOBS:-4}
if (( pairs < 7 )); then pairs=7; fi

if [[ -n ${BENCH_WORK:-} ]]; then
  mkdir -p "$BENCH_WORK"
  work=$(cd "$BENCH_WORK" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

echo "== build (release, $build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCLEFDEX_TESTS=OFF \
  -DCLEFDEX_BENCH=ON -DCLEFDEX_LINK="${BENCH_LINK:-static}" >/dev/null
cmake --build "$build" -j"$jobs" --target clefdex bench_floor bench_make_folder \
  bench_threads bench_clefdex_Ahead bench_clefdex_OneAtATime >/dev/null
# The slow storage's programs, where liburing and libfuse3 are found.
for target in bench_reference slow_fs; do
  if cmake --build "$build" --target help | grep -w "$target" >/dev/null; then
    cmake --build "$build" -j"$jobs" --target "$target" >/dev/null
  fi
done
build=$(cd "$build" && pwd)
clefdex=$build/clefdex
floor=$build/bench/bench_floor
ahead=$build/bench/bench_clefdex_Ahead
one_at_a_time=$build/bench/bench_clefdex_OneAtATime
make_folder=$build/bench/bench_make_folder
echo "clefdex: $(file -b "$clefdex" | cut -d, -f1-5)"

# One word for hyperfine's command line, whatever the path holds.
quote() {
  local escaped=${1//\'/\'\\\'\'}
  printf "'%s'" "$escaped"
}

# A fresh folder of $2 entries at $1.
make_scores() {
  rm -rf "$1"
  "$make_folder" "$1" "$2"
}

matching_count() {
  find "$1" -mindepth 1 -maxdepth 1 -iname '*.mus' | wc -l
}

# Total system calls of a run of "$@" (strace's options first, if any,
# then the program), standard output discarded.
syscall_count() {
  local report=$work/strace.txt
  strace -c -U calls,name -f -o "$report" "$@" >/dev/null
  awk '$2 == "total" { print $1 }' "$report"
}

peak_kib() {
  /usr/bin/time -f %M -o "$work/time.txt" "$@" >/dev/null
  tail -n 1 "$work/time.txt"
}

median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Fails the run unless files $1 and $2 hold the same bytes.
same_bytes() {
  if ! cmp "$1" "$2"; then
    echo "FAIL: clefdex and the floor write different bytes" >&2
    exit 1
  fi
  echo "identical: $(wc -l <"$1") lines, $(wc -c <"$1") bytes"
}

# Both programs of a pair run on the same processor, where taskset exists.
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "${BENCH_CPU:-0}"); fi

# Times $1 (clefdex) against $2 (the floor), both hyperfine command lines,
# in $pairs interleaved pairs after a warm-up; further arguments go to every
# hyperfine call. The program run second in a pair tends to come out faster,
# so every other pair runs them the other way round (two --prepare options,
# one for each program, are swapped with them). Prints the ratios and
# leaves their median in $ratio.
time_pairs() {
  local a=$1 b=$2
  shift 2
  local options=("$@") swapped_options=("$@")
  if (( $# == 4 )) && [[ $1 == --prepare && $3 == --prepare ]]; then
    swapped_options=(--prepare "$4" --prepare "$2")
  fi
  "${pin[@]}" hyperfine -N --warmup 5 --runs 1 --style none "$@" "$a" "$b" >/dev/null
  local ratios=$work/ratios.txt
  : >"$ratios"
  for ((i = 1; i <= pairs; i++)); do
    local first=$a second=$b
    local given=("${options[@]}")
    if (( i % 2 == 0 )); then
      first=$b second=$a
      given=("${swapped_options[@]}")
    fi
    "${pin[@]}" hyperfine -N --runs "$runs" --style none --export-csv "$work/pair.csv" \
      "${given[@]}" "$first" "$second" >/dev/null
    # Rows: header, the first, the second; column 4 is the median in seconds.
    awk -F, -v swapped=$(( i % 2 == 0 )) '
      NR == 2 { first = $4 } NR == 3 { second = $4 }
      END { printf "%.4f\n", swapped ? second / first : first / second }' \
      "$work/pair.csv" >>"$ratios"
  done
  ratio=$(median <"$ratios")
  echo "ratios: $(sort -g "$ratios" | tr '\n' ' ')"
  echo "median ratio clefdex/floor: $ratio"
}

# The output files are named relative to the work folder, the current one
# from here on: an absolute path under /tmp would begin with /t, which
# clefdex takes for a template.
cd "$work"
small=$work/scores-$small_count
echo "== small folder: $small_count entries, into an output file"
make_scores "$small" "$small_count"
clefdex_out=./toc-clefdex.txt
floor_out=./toc-floor.txt
rm -f "$clefdex_out" "$floor_out"
"$clefdex" "$small" "$clefdex_out"
"$floor" "$small" "$floor_out"
same_bytes "$clefdex_out" "$floor_out"
clefdex_small="$(quote "$clefdex") $(quote "$small") $(quote "$clefdex_out")"
floor_small="$(quote "$floor") $(quote "$small") $(quote "$floor_out")"

large_runs=$runs
runs=$small_runs
echo "== timing: $pairs pairs ($runs runs each), output file created afresh by each run"
time_pairs "$clefdex_small" "$floor_small" \
  --prepare "rm -f $(quote "$clefdex_out")" --prepare "rm -f $(quote "$floor_out")"
ratio_fresh=$ratio

echo "== timing: $pairs pairs ($runs runs each), output file exists already"
time_pairs "$clefdex_small" "$floor_small"
ratio_existing=$ratio
runs=$large_runs

folder=$work/scores-$count
echo "== folder: $count entries, on standard output"
make_scores "$folder" "$count"
matching=$(matching_count "$folder")
echo "matching files: $matching"
"$clefdex" "$folder" >"$work/clefdex.out"
"$floor" "$folder" >"$work/floor.out"
same_bytes "$work/clefdex.out" "$work/floor.out"

echo "== timing: $pairs pairs of clefdex then floor ($runs run each)"
time_pairs "$(quote "$clefdex") $(quote "$folder")" "$(quote "$floor") $(quote "$folder")"
ratio_large=$ratio

# What the pool costs a warm folder: the program as it is (reads ahead
# once the storage has kept the reads waiting 5 ms) and the program with
# the pool forced on (no budget), each against one read at a time
# throughout, the same pairs on the same processor.
echo "== the pool on a warm folder, against one read at a time"
for dir in "$small" "$folder"; do
  for program in "$clefdex" "$ahead"; do
    echo "-- $(basename "$program") on $(matching_count "$dir") files"
    time_pairs "$(quote "$program") $(quote "$dir")" \
      "$(quote "$one_at_a_time") $(quote "$dir")"
    if [[ $program == "$clefdex" && $dir == "$small" ]]; then pool_small=$ratio; fi
    if [[ $program == "$clefdex" && $dir == "$folder" ]]; then pool_large=$ratio; fi
    if [[ $program == "$ahead" && $dir == "$small" ]]; then forced_small=$ratio; fi
    if [[ $program == "$ahead" && $dir == "$folder" ]]; then forced_large=$ratio; fi
  done
done

# Traced, every read is slow: clefdex is held to one read at a time, as a
# warm run reads, by refusing it every new thread.
echo "== system calls per matching file (strace -c -f)"
clefdex_calls=$(syscall_count -e inject=clone,clone3:error=EAGAIN -- \
  "$clefdex" "$folder")
floor_calls=$(syscall_count "$floor" "$folder")
awk -v c="$clefdex_calls" -v f="$floor_calls" -v m="$matching" 'BEGIN {
  printf "clefdex: %d calls, %.3f per matching file\n", c, c / m
  printf "floor:   %d calls, %.3f per matching file\n", f, f / m }'

# Slow storage: clefdex against the faster of the yardsticks, side by side
# on the same folders: N files with the page cache dropped before every
# run, and BENCH_SHARE_FILES files on the slow file system at
# BENCH_SHARE_DELAY microseconds a request. Each figure is the median of
# BENCH_SLOW_RUNS runs.
yardsticks=("$build/bench/bench_threads")
if [[ -x $build/bench/bench_reference ]]; then
  yardsticks+=("$build/bench/bench_reference")
else
  echo "(no io_uring yardstick: liburing-dev missing)"
fi
slow_fs=$build/slow_fs
slow_runs=${BENCH_SLOW_RUNS:-5}
ratio_cold=skipped
ratio_share=skipped
ratio_untyped=skipped
ratio_alternating=skipped
wine_excess=skipped
wine_ratio=skipped

# The median in seconds of $slow_runs runs of the hyperfine command line $1;
# further arguments go to hyperfine.
median_seconds() {
  local command=$1
  shift
  hyperfine -N --runs "$slow_runs" --style none --export-csv "$work/slow.csv" \
    "$@" "$command" >/dev/null
  awk -F, 'NR == 2 { print $4 }' "$work/slow.csv"
}

# Times clefdex and each yardstick on the folder $1, checking their bytes
# first; further arguments go to hyperfine. Leaves the ratio of clefdex's
# median to the faster yardstick's in $ratio.
time_against_yardsticks() {
  local dir=$1
  shift
  "$clefdex" "$dir" >"$work/clefdex-slow.out"
  local best=
  local clefdex_seconds
  clefdex_seconds=$(median_seconds "$(quote "$clefdex") $(quote "$dir")" "$@")
  printf '%-16s %.3f s\n' clefdex: "$clefdex_seconds"
  for yardstick in "${yardsticks[@]}"; do
    "$yardstick" "$dir" >"$work/yardstick.out"
    same_bytes "$work/clefdex-slow.out" "$work/yardstick.out" >/dev/null
    local seconds
    seconds=$(median_seconds "$(quote "$yardstick") $(quote "$dir")" "$@")
    printf '%-16s %.3f s\n' "$(basename "$yardstick"):" "$seconds"
    if [[ -z $best ]] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$seconds
    fi
  done
  yardstick_seconds=$best
  ratio=$(awk -v a="$clefdex_seconds" -v b="$best" 'BEGIN { printf "%.3f", a / b }')
  echo "ratio clefdex/faster yardstick: $ratio"
}

if [[ $(id -u) != 0 || ! -w /proc/sys/vm/drop_caches ]]; then
  echo "== cold cache: SKIPPED (dropping the page cache needs root)"
else
  echo "== cold cache: $count entries, page cache dropped before every run"
  time_against_yardsticks "$folder" \
    --prepare "sh -c 'sync; echo 3 > /proc/sys/vm/drop_caches'"
  ratio_cold=$ratio
fi

share_files=${BENCH_SHARE_FILES:-2000}
share_delay=${BENCH_SHARE_DELAY:-500}
if [[ ! -x $slow_fs ]]; then
  echo "== slow share: SKIPPED (needs libfuse3-dev)"
elif [[ ! -w /dev/fuse || $(id -u) != 0 ]]; then
  echo "== slow share: SKIPPED (mounting FUSE needs root and /dev/fuse)"
else
  shared=$work/shared-$share_files
  make_scores "$shared" "$share_files"
  # Mounts the share at $work/share, its options $@; however the script
  # ends, the share is unmounted first. The kernel may still hold the files
  # of the last run for a moment: the unmount is lazy, and the file system
  # ends once they are let go.
  mount_point=$work/share
  mount_share() {
    mkdir -p "$mount_point"
    "$slow_fs" "$shared" "$mount_point" "$share_delay" "$@" &
    slow_fs_pid=$!
    for ((i = 0; i < 100; i++)); do
      mountpoint -q "$mount_point" && break
      sleep 0.05
    done
  }
  unmount_share() {
    umount -l "$mount_point" 2>/dev/null || true
    wait "$slow_fs_pid" 2>/dev/null || true
  }
  trap 'status=$?; unmount_share
    if [[ -z ${BENCH_WORK:-} ]]; then rm -rf "$work"; fi
    exit $status' EXIT
  # The same files, every other one named so that the share answers it at
  # once, as one its client holds in its cache.
  alternating=$work/alternating-$share_files
  rm -rf "$alternating"
  cp -r "$shared" "$alternating"
  n=0
  for file in "$alternating"/*; do
    if (( n++ % 2 )); then mv "$file" "$alternating/cached-$(basename "$file")"; fi
  done
  for listing in typed untyped alternating; do
    echo "== slow share ($listing listing): $share_files entries, $share_delay us a request (FUSE), names cached"
    if [[ $listing == untyped ]]; then
      mount_share --untyped
    elif [[ $listing == alternating ]]; then
      saved_share=$shared
      shared=$alternating
      mount_share
      shared=$saved_share
    else
      mount_share
    fi
    time_against_yardsticks "$mount_point" --warmup 1
    case $listing in
      untyped) ratio_untyped=$ratio ;;
      alternating) ratio_alternating=$ratio ;;
      *) ratio_share=$ratio ;;
    esac
    share_yardstick=$yardstick_seconds
    if [[ $listing == typed && -n ${BENCH_WINE_EXE:-} ]] && command -v wine >/dev/null; then
      echo "== the Windows program under Wine, on the share and on its own folder"
      export WINEDEBUG=-all
      wine_exe=$(quote "$BENCH_WINE_EXE")
      on_share=$(median_seconds "wine $wine_exe Z:$(quote "$mount_point") Z:$(quote "$work/wine-share.txt")" --warmup 1)
      local_run=$(median_seconds "wine $wine_exe Z:$(quote "$shared") Z:$(quote "$work/wine-local.txt")" --warmup 1)
      printf 'on the share: %.3f s, on its own folder: %.3f s\n' "$on_share" "$local_run"
      wine_excess=$(awk -v s="$on_share" -v l="$local_run" -v y="$share_yardstick" \
        'BEGIN { printf "%.1f", (s - l) / y }')
      echo "beyond its own folder, in yardsticks: $wine_excess"
      if [[ -n ${BENCH_WINE_THREADS_EXE:-} ]]; then
        wine_threads=$(median_seconds "wine $(quote "$BENCH_WINE_THREADS_EXE") Z:$(quote "$mount_point")" --warmup 1)
        wine_ratio=$(awk -v s="$on_share" -v t="$wine_threads" 'BEGIN { printf "%.3f", s / t }')
        printf 'the 64-thread Windows reader on the share: %.3f s; clefdex/it: %s\n' \
          "$wine_threads" "$wine_ratio"
      fi
    fi
    unmount_share
  done
fi

echo "== clefdex peak memory (/usr/bin/time -f %M)"
thousand=$work/scores-1000
make_scores "$thousand" 1000
small_kib=$(peak_kib "$clefdex" "$thousand")
rm -rf "$thousand"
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

echo "== median ratios clefdex/floor (static floor), warm cache"
printf '%-45s %s\n' "$small_count files, output file created afresh:" "$ratio_fresh" \
  "$small_count files, output file exists already:" "$ratio_existing" \
  "$count files, on standard output:" "$ratio_large"
echo "== median ratios against one read at a time, warm cache"
printf '%-45s %s\n' "$small_count files, the program as it is:" "$pool_small" \
  "$count files, the program as it is:" "$pool_large" \
  "$small_count files, the pool forced on:" "$forced_small" \
  "$count files, the pool forced on:" "$forced_large"
echo "== ratios clefdex/faster yardstick (64 in flight), slow storage; $(nproc) cores"
printf '%-45s %s\n' "$count files, page cache dropped:" "$ratio_cold" \
  "$share_files files, slow share ($share_delay us):" "$ratio_share" \
  "the same, listed without types:" "$ratio_untyped" \
  "the same, every other file cached:" "$ratio_alternating" \
  "Windows under Wine, share less own folder:" "$wine_excess" \
  "Windows under Wine, against its 64 threads:" "$wine_ratio"
