#!/usr/bin/env bash
# The whole tree (-s) side by side with one folder and with the README's
# find recipe, which runs clefdex once per folder:
#
#   bench/tree.sh
#
#   - on the slow FUSE file system (BENCH_SHARE_DELAY microseconds a
#     request, default 500; names cached by a first run), BENCH_SHARE_FILES
#     scores (default 2000) in one folder, the same in BENCH_SHARE_FOLDERS
#     folders (default 100) with -s, and the same folders through the find
#     recipe (root and /dev/fuse);
#   - a cold local disk, the page cache dropped before every run (root):
#     BENCH_COLD_FILES scores (default 20000) in one folder and in
#     BENCH_COLD_FOLDERS folders (default 1000) with -s;
#   - peak memory of -s at 1,000 entries in 10 folders and at
#     BENCH_MEMORY_FILES entries (default 1000000; 0 skips it) in
#     BENCH_MEMORY_FOLDERS folders (default 10000), empty score files.
# Every figure is the median of BENCH_SLOW_RUNS runs (default 5). The -s
# table is checked against the recipe's, with the recipe's folder names
# taken off, byte for byte. Each part says SKIPPED, and why, where it
# cannot run. Needs what bench/run.sh needs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD:-build-bench}
jobs=${CLEFDEX_JOBS:-4}
runs=${BENCH_SLOW_RUNS:-5}
share_files=${BENCH_SHARE_FILES:-2000}
share_folders=${BENCH_SHARE_FOLDERS:-100}
share_delay=${BENCH_SHARE_DELAY:-500}
cold_files=${BENCH_COLD_FILES:-20000}
cold_folders=${BENCH_COLD_FOLDERS:-1000}
memory_files=${BENCH_MEMORY_FILES:-1000000}
memory_folders=${BENCH_MEMORY_FOLDERS:-10000}

work=$(mktemp -d)
mount_point=$work/share
slow_fs_pid=
cleanup() {
  if [[ -n $slow_fs_pid ]]; then
    umount -l "$mount_point" 2>/dev/null || true
    wait "$slow_fs_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== build (release, $build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCLEFDEX_TESTS=OFF \
  -DCLEFDEX_BENCH=ON -DCLEFDEX_LINK="${BENCH_LINK:-static}" >/dev/null
cmake --build "$build" -j"$jobs" --target clefdex bench_make_folder >/dev/null
if cmake --build "$build" --target help | grep -w slow_fs >/dev/null; then
  cmake --build "$build" -j"$jobs" --target slow_fs >/dev/null
fi
build=$(cd "$build" && pwd)
clefdex=$build/clefdex
make_folder=$build/bench/bench_make_folder
slow_fs=$build/slow_fs
# The recipe calls clefdex by name.
export PATH=$build:$PATH

quote() {
  local escaped=${1//\'/\'\\\'\'}
  printf "'%s'" "$escaped"
}

# The medians in seconds of $runs runs of each hyperfine command line given
# after "--", one a line; the options before "--" go to hyperfine.
medians() {
  local options=()
  while [[ $1 != -- ]]; do options+=("$1"); shift; done
  shift
  hyperfine -N --runs "$runs" --style none --export-csv "$work/times.csv" \
    "${options[@]}" "$@" >/dev/null
  awk -F, 'NR > 1 { print $4 }' "$work/times.csv"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

same_bytes() {
  if ! cmp -s "$1" "$2"; then
    echo "FAIL: $3" >&2
    exit 1
  fi
}

share_tree=skipped
share_recipe=skipped
cold_tree=skipped
memory_ratio=skipped

cd "$work"
if [[ ! -x $slow_fs ]]; then
  echo "== slow share: SKIPPED (needs libfuse3-dev)"
elif [[ ! -w /dev/fuse || $(id -u) != 0 ]]; then
  echo "== slow share: SKIPPED (mounting FUSE needs root and /dev/fuse)"
else
  echo "== slow share: $share_files scores, one folder and $share_folders folders, $share_delay us a request (FUSE), names cached"
  "$make_folder" backing/flat "$share_files" >/dev/null
  "$make_folder" backing/tree "$share_files" "$share_folders" >/dev/null
  mkdir -p "$mount_point"
  "$slow_fs" "$work/backing" "$mount_point" "$share_delay" &
  slow_fs_pid=$!
  for ((i = 0; i < 100; i++)); do
    mountpoint -q "$mount_point" && break
    sleep 0.05
  done
  flat=$mount_point/flat
  tree=$mount_point/tree
  recipe="find $(quote "$tree") -type d -exec clefdex {} '-t{}/^f^i^t' ';'"
  "$clefdex" -s "$tree" >tree.out
  sh -c "$recipe" | sed "s|^$tree/||" >recipe.out
  same_bytes tree.out recipe.out "-s and the find recipe list different tables"
  "$clefdex" "$flat" >flat.out
  echo "lines: one folder $(wc -l <flat.out), -s $(wc -l <tree.out)"
  mapfile -t seconds < <(medians --warmup 1 -- \
    "$(quote "$clefdex") $(quote "$flat")" \
    "$(quote "$clefdex") -s $(quote "$tree")" \
    "sh -c $(quote "$recipe")")
  printf '%-28s %.3f s\n' "one folder:" "${seconds[0]}" \
    "$share_folders folders, -s:" "${seconds[1]}" \
    "$share_folders folders, recipe:" "${seconds[2]}"
  share_tree=$(ratio "${seconds[1]}" "${seconds[0]}")
  share_recipe=$(ratio "${seconds[2]}" "${seconds[1]}")
  umount -l "$mount_point" 2>/dev/null || true
  wait "$slow_fs_pid" 2>/dev/null || true
  slow_fs_pid=
  rm -rf backing
fi

if [[ $(id -u) != 0 || ! -w /proc/sys/vm/drop_caches ]]; then
  echo "== cold disk: SKIPPED (dropping the page cache needs root)"
else
  echo "== cold disk: $cold_files scores, one folder and $cold_folders folders, page cache dropped before every run"
  "$make_folder" cold-flat "$cold_files" >/dev/null
  "$make_folder" cold-tree "$cold_files" "$cold_folders" >/dev/null
  mapfile -t seconds < <(medians \
    --prepare "sh -c 'sync; echo 3 > /proc/sys/vm/drop_caches'" -- \
    "$(quote "$clefdex") $(quote "$work/cold-flat")" \
    "$(quote "$clefdex") -s $(quote "$work/cold-tree")")
  printf '%-28s %.3f s\n' "one folder:" "${seconds[0]}" \
    "$cold_folders folders, -s:" "${seconds[1]}"
  cold_tree=$(ratio "${seconds[1]}" "${seconds[0]}")
  rm -rf cold-flat cold-tree
fi

echo "== peak memory of -s (/usr/bin/time -f %M)"
peak_kib() {
  /usr/bin/time -f %M -o time.txt "$@" >/dev/null
  tail -n 1 time.txt
}
"$make_folder" memory-small 1000 10 empty >/dev/null
small_kib=$(peak_kib "$clefdex" -s memory-small)
echo "1000 entries in 10 folders: $small_kib KiB"
if (( memory_files > 0 )); then
  "$make_folder" memory-large "$memory_files" "$memory_folders" empty >/dev/null
  large_kib=$(peak_kib "$clefdex" -s memory-large)
  echo "$memory_files entries in $memory_folders folders: $large_kib KiB"
  memory_ratio=$(ratio "$large_kib" "$small_kib")
  rm -rf memory-large
fi

echo "== the whole tree; $(nproc) cores"
printf '%-52s %s\n' \
  "share: -s in $share_folders folders / one folder:" "$share_tree" \
  "share: find recipe / -s:" "$share_recipe" \
  "cold: -s in $cold_folders folders / one folder:" "$cold_tree" \
  "peak memory: $memory_files in $memory_folders / 1000 in 10:" "$memory_ratio"
