#!/usr/bin/env bash
# Builds libxlsxwriter (the test suite's independent workbook writer) for
# Windows from Debian 12's own source package, as a static library, into
# PREFIX. Only the tests link it; the program does not.
#   xlsxwriter-build.sh SDK PREFIX
# Needs deb-src entries (added like the SDK recipe does) and root for that.
set -euo pipefail
sdk=$1 prefix=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! grep -rqs '^Types: deb-src' /etc/apt/sources.list.d/; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    > /etc/apt/sources.list.d/debian-src.sources
  apt-get update -qq
fi
cd "$work"
apt-get source --download-only libxlsxwriter >/dev/null 2>&1
tar xzf libxlsxwriter_*.orig.tar.gz
src=$(find . -maxdepth 1 -type d -name 'libxlsxwriter*' | head -n 1)
# zlib for MinGW comes from Debian's libz-mingw-w64-dev.
cmake -S "$src" -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$sdk/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DUSE_STANDARD_TMPFILE=ON >/dev/null
cmake --build build >/dev/null
cmake --install build >/dev/null
