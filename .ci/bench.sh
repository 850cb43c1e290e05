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
