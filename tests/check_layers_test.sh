#!/usr/bin/env bash
# Runs tests/check_layers.sh on small trees made here: one that keeps the
# layers passes in silence, and each upward include put into it fails the
# check, named by its file and line.
# Usage: tests/check_layers_test.sh
set -euo pipefail
check=$(realpath "$(dirname "$0")/check_layers.sh")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A tree in which every layer includes all it may, in each spelling the
# check must read: a name beside the file, a path that climbs and comes
# back, spaces around the hash, angle brackets, a header that is generated.
make_tree() {
  local tree=$1
  mkdir -p "$tree"/{platform,text,io,score,app,tests}
  printf '#include <string>\n' >"$tree/platform/platform.h"
  printf '#include "platform.h"\n#include "platform/platform.h"\n' \
    >"$tree/platform/posix.cpp"
  printf '#include <cstddef>\n' >"$tree/text/terminal_text.h"
  printf '#  include "text/terminal_text.h"\n' >"$tree/text/terminal_text.cpp"
  printf '#include "platform/platform.h"\n#include "text/terminal_text.h"\n' \
    >"$tree/io/output.h"
  printf '#include "../io/output.h"\n' >"$tree/io/output.cpp"
  printf '#include "io/output.h"\n' >"$tree/score/mus_file.h"
  printf '#include "score/mus_file.h"\n#include "platform/platform.h"\n' \
    >"$tree/score/mus_file.cpp"
  printf '#include "app/version.h"\n#include "score/mus_file.h"\n' \
    >"$tree/app/run.cpp"
  printf '#pragma once\n' >"$tree/app/run.h"
  printf '#include "app/run.h"\n' >"$tree/tests/run_test.cpp"
}

good=$work/good
make_tree "$good"
if ! bash "$check" "$good" >"$work/out" 2>&1; then
  fail "a tree that keeps the layers fails the check: $(cat "$work/out")"
elif [[ -s $work/out ]]; then
  fail "a tree that keeps the layers draws: $(cat "$work/out")"
fi

# Each case: the file that gets the line as its last, that line's number,
# and the line. The report must name the file, the line and the include.
cases=(
  'platform/posix.cpp|3|#include "text/terminal_text.h"'
  'platform/platform.h|2|#include "io/output.h"'
  'text/terminal_text.cpp|2|#include "platform/platform.h"'
  'text/terminal_text.h|2|#include "../score/mus_file.h"'
  'io/output.cpp|2|#include "score/mus_file.h"'
  'io/output.h|3|  #  include   "app/run.h"'
  'score/mus_file.cpp|3|#include "app/run.h" // the run'
  'score/mus_file.h|2|#include "app/version.h"'
  'app/run.cpp|3|#include "tests/run_test.cpp"'
)
for case in "${cases[@]}"; do
  IFS='|' read -r file number line <<<"$case"
  name=${line#*\"}
  expected="$file:$number: includes \"${name%%\"*}\""
  tree=$work/case
  rm -rf "$tree"
  make_tree "$tree"
  printf '%s\n' "$line" >>"$tree/$file"
  status=0
  bash "$check" "$tree" >"$work/out" 2>&1 || status=$?
  if (( status != 1 )); then
    fail "'$line' in $file: status $status, not 1"
  elif ! grep -qF -- "$expected" "$work/out"; then
    fail "'$line' in $file: no '$expected' in: $(cat "$work/out")"
  fi
done

# Every fault is named, not only the first.
tree=$work/two
make_tree "$tree"
printf '#include "io/output.h"\n' >>"$tree/text/terminal_text.cpp"
printf '#include "app/run.h"\n' >>"$tree/score/mus_file.h"
bash "$check" "$tree" >"$work/out" 2>&1 || true
grep -qF "text/terminal_text.cpp:2: " "$work/out" &&
  grep -qF "score/mus_file.h:2: " "$work/out" ||
  fail "two faults are not both named: $(cat "$work/out")"

# A root with no layer's sources is an error, never a pass.
mkdir -p "$work/empty/docs"
status=0
bash "$check" "$work/empty" >/dev/null 2>&1 || status=$?
(( status == 2 )) || fail "a tree without sources gives status $status, not 2"

if (( failures > 0 )); then
  echo "check_layers_test.sh: $failures failure(s)" >&2
  exit 1
fi
echo "check_layers_test.sh: the check passes the good tree and names each fault"
