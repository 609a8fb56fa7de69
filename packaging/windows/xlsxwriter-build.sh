#!/usr/bin/env bash
# Builds libxlsxwriter (the test suite's independent workbook writer) for
# Windows from Debian 12's own source package, as a static library, into
# PREFIX. Only the tests link it; the program does not.
#   xlsxwriter-build.sh SDK PREFIX
# The source comes through scripts/debian-source: no root, and the system's
# apt sources stay as they are.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
sdk=$1 prefix=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! "$here/scripts/debian-source" "$work" libxlsxwriter >fetch.log 2>&1; then
  cat fetch.log >&2
  exit 1
fi
tar xzf libxlsxwriter_*.orig.tar.gz
src=$(find . -maxdepth 1 -type d -name 'libxlsxwriter*' | head -n 1)
# zlib for MinGW comes from Debian's libz-mingw-w64-dev.
cmake -S "$src" -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$sdk/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
  -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DUSE_STANDARD_TMPFILE=ON >/dev/null
cmake --build build >/dev/null
cmake --install build >/dev/null
