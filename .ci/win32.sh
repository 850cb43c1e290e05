#!/usr/bin/env bash
# The Windows build: cross-compiles clefdex.exe for 32-bit Windows with
# mingw-w64 and runs the test suite under Wine, once without a console and
# once on a pseudo-terminal (see tests/CMakeLists.txt). Run from the
# repository's root; fails when the build or a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
dpkg --add-architecture i386
apt-get update
apt-get install -y \
  cmake make g++-mingw-w64-i686 googletest wine wine32:i386 bsdutils locales
# The Unix locales from which Wine takes the code pages of the tests of
# other code pages: 932 (Japanese) and 65001 (UTF-8, for Hindi).
localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
localedef -i hi_IN -f UTF-8 hi_IN.UTF-8

build=build-win32
export WINEDEBUG=-all
# A Wine prefix of this build's own, made afresh, so that no earlier state
# of Wine changes the outcome.
export WINEPREFIX="$PWD/$build/wineprefix"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"

# One Wine server for all the runs, so that each start of a program is fast;
# it is stopped however the script ends.
wineserver -p
trap 'wineserver -k || true' EXIT
wineboot -i

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCLEFDEX_WERROR=ON -DCLEFDEX_TESTS=ON
cmake --build "$build" -j"${CLEFDEX_JOBS:-4}"
ctest --test-dir "$build" --output-on-failure
