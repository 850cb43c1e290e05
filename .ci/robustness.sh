#!/usr/bin/env bash
# Robustness checks: the libFuzzer targets for a bounded time each, the whole
# test suite built with AddressSanitizer and UBSan, the reads ahead built
# with ThreadSanitizer, and the end-to-end tests with clefdex running under
# valgrind. Any finding fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
apt-get update
# The distribution's clang, whichever version it is, and its libFuzzer.
apt-get install -y cmake g++ make libgtest-dev clang libclang-rt-dev \
  valgrind util-linux strace libfuse3-dev fuse3

jobs="${CLEFDEX_JOBS:-4}"
fuzz_seconds="${CLEFDEX_FUZZ_SECONDS:-60}"

echo "== fuzz targets, ${fuzz_seconds} s each"
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCLEFDEX_FUZZ=ON -DCLEFDEX_TESTS=OFF -DCLEFDEX_WERROR=ON
cmake --build build-fuzz -j"$jobs"
run_fuzzer() {
  local name="$1"; shift
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  local work="build-fuzz/corpus-$name"
  mkdir -p "$work"
  # A finding (crash, leak, sanitizer report, violated property) makes
  # libFuzzer exit non-zero and write the input to build-fuzz/.
  # One input that takes over 10 s counts as a hang.
  exec "build-fuzz/fuzz/$name" -max_total_time="$fuzz_seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/ "$@" \
    "$work" "fuzz/corpus/${name%_fuzzer}"
}
run_fuzzer mus_file_fuzzer -max_len=4400 &
fuzzers=($!)
run_fuzzer command_line_fuzzer -max_len=4096 &
fuzzers+=($!)
# Whichever fails first stops the other; the script fails with it.
trap 'kill "${fuzzers[@]}" 2>/dev/null || true' EXIT
for _ in "${fuzzers[@]}"; do
  if ! wait -n "${fuzzers[@]}"; then
    echo "FAIL: a fuzzer found a fault (its input is in build-fuzz/)" >&2
    exit 1
  fi
done
trap - EXIT

echo "== sanitizer build of the test suite"
# Reports go to standard error, which every end-to-end test requires empty.
export UBSAN_OPTIONS=print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1
# The sanitizers come in through the standard flags, as fuzzing services
# and distribution builds pass them: the build must accept them so.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
  -DCLEFDEX_WERROR=ON -DCLEFDEX_TESTS=ON
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure

echo "== the reads ahead under ThreadSanitizer"
# The worker pool in the tests' own process, and clefdex itself reading
# ahead on the slow file system: the tests whose expectations hold however
# the sanitizer's own calls count (the others inject faults by call count).
tsan="-fsanitize=thread"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$tsan" -DCMAKE_EXE_LINKER_FLAGS="$tsan" \
  -DCLEFDEX_WERROR=ON -DCLEFDEX_TESTS=ON
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 exitcode=66" build-tsan/tests/clefdex_tests \
  --gtest_filter='*ScoreFolderRead*:*MatchRead*:*ReadAheadTest.TheReadsAhead*:*ListingAheadTest*:*TreeShareTest*'

echo "== end-to-end tests with clefdex under valgrind"
# Linked with the shared C library: valgrind can check the allocations of a
# program only where it can replace malloc, which a static one keeps inside.
cmake -S . -B build-valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLEFDEX_LINK=shared \
  -DCLEFDEX_WERROR=ON -DCLEFDEX_TESTS=ON
cmake --build build-valgrind -j"$jobs"
CLEFDEX_TEST_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full \
--show-leak-kinds=all --errors-for-leak-kinds=all" \
  ctest --test-dir build-valgrind --output-on-failure
