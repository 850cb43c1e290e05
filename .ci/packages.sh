#!/usr/bin/env bash
# The packages: builds the .deb and the tarball (Linux) and the zip
# (mingw-w64), checks each as a user meets it, and installs and removes the
# .deb with dpkg. Run from the repository's root, as root.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y cmake g++ make dpkg-dev lintian file g++-mingw-w64-i686

CLEFDEX_PACKAGE_INSTALL=1 bash tests/package_test.sh
