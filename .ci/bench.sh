#!/usr/bin/env bash
# The benchmark at a small size: shows that it builds, that clefdex prints
# the floor's bytes exactly (the run fails otherwise) and that every figure
# comes out. It says nothing about speed: CI machines are shared.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y cmake g++ make hyperfine strace time file util-linux \
  liburing-dev libfuse3-dev fuse3

BENCH_PAIRS=7 BENCH_LARGE=${BENCH_LARGE:-2000} bench/run.sh "${BENCH_COUNT:-500}"
# The whole tree at a small size: it must build, list the tree as the find
# recipe does, and print every figure.
BENCH_SHARE_FILES=200 BENCH_SHARE_FOLDERS=10 BENCH_COLD_FILES=500 \
  BENCH_COLD_FOLDERS=50 BENCH_MEMORY_FILES=2000 BENCH_MEMORY_FOLDERS=20 \
  BENCH_SLOW_RUNS=2 bench/tree.sh
