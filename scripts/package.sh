#!/usr/bin/env bash
# Builds the Debian package, BUILD_DIR/quennet_VERSION_ARCH.deb, with CPack:
# a build of its own, without tests, with Debian's compiler and linker flags
# (hardening included), as a Debian build would make it. Prints the path.
# Usage: scripts/package.sh [BUILD_DIR]    (default: build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build-deb}
jobs=${QUENNET_JOBS:-$(nproc)}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Build type "None": the flags are exactly dpkg-buildflags' ones.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DQUENNET_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$dir" -j "$jobs"
rm -f "$dir"/quennet_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$PWD/$dir"/quennet_*.deb
