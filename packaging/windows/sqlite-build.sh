#!/usr/bin/env bash
# Builds SQLite (the review history's database, linked into rodevezore.exe) for
# Windows from Debian 12's own source package, with Debian's patches, as a
# static library, and prints the folder holding include/sqlite3.h and
# lib/libsqlite3.a on the last line of its output.
#   sqlite-build.sh SDK
# The version is the one of the build machine's own SQLite (libsqlite3-0, which
# the Linux build links), so both builds run the same code. The result is kept
# in ${XDG_CACHE_HOME:-~/.cache}/rodevezore/sqlite-win/<SDK>/<version>-<options>/,
# <options> a hash of the compile options below: a later run reuses it, a new
# version or option builds anew. The source comes through scripts/debian-source
# (no root; the system's apt sources stay as they are); the single-file form
# (sqlite3.c) is made from it with tclsh, as SQLite's own build makes it.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
sdk=$1

# SQLITE_THREADSAFE=1: the connection may be used from more than one thread,
#   as with Debian's library on Linux; code right there is right here too.
# SQLITE_OMIT_LOAD_EXTENSION: the program loads no extension, so no SQL or
#   file can make it load a DLL.
# SQLITE_DQS=0: a string in double quotes is an error, not silently a string
#   when no column has that name.
# SQLITE_WIN32_NO_ANSI: file names go to Windows only through its wide-character
#   calls (the UTF-8 names SQLite is given, converted to UTF-16), never through
#   the ANSI code page, which cannot hold every Japanese name.
# SQLITE_MAX_VARIABLE_NUMBER: as Debian's, so that a statement binding many
#   values on Linux is not refused on Windows.
# Foreign keys stay off by default as on Linux (a connection turns them on with
# PRAGMA foreign_keys).
options="-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 \
-DSQLITE_WIN32_NO_ANSI -DSQLITE_MAX_VARIABLE_NUMBER=250000"

version=$(dpkg-query -W -f '${source:Version}' libsqlite3-0 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "sqlite-build.sh: libsqlite3-0 is not installed (scripts/deps installs it)" >&2
  exit 1
fi
cc=$(sed -n 's/^set(CMAKE_C_COMPILER \(.*\))$/\1/p' "$sdk/toolchain.cmake")
ar=${cc%%-gcc*}-ar
key="$version-$(printf '%s %s' "$cc" "$options" | sha256sum | cut -c1-12)"
cache=${XDG_CACHE_HOME:-$HOME/.cache}/rodevezore/sqlite-win/$(basename "$sdk")
dest=$cache/$key
if [ -f "$dest/lib/libsqlite3.a" ] && [ -f "$dest/include/sqlite3.h" ]; then
  echo "$dest"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d)
part=$(mktemp -d "$dest.part.XXXXXX")
trap 'rm -rf "$work" "$part"' EXIT
cd "$work"
log=$work/build.log
fail() {
  echo "sqlite-build.sh: $1 (log below)" >&2
  cat "$log" >&2
  exit 1
}
"$here/scripts/debian-source" "$work" "sqlite3=$version" >"$log" 2>&1 ||
  fail "no source of sqlite3 $version from Debian's archive; if it has a newer one, upgrade libsqlite3-0 to it"
# Unpacked with Debian's patches applied (its security fixes among them).
dpkg-source -x "sqlite3_${version#*:}.dsc" src >>"$log" 2>&1 || fail "dpkg-source -x failed"
mkdir src/bld
(cd src/bld && ../configure --disable-tcl CC=gcc && make sqlite3.c) >>"$log" 2>&1 ||
  fail "making sqlite3.c failed"
# shellcheck disable=SC2086 # the options are words
"$cc" $options -c src/bld/sqlite3.c -o sqlite3.o >>"$log" 2>&1 || fail "compiling sqlite3.c failed"
mkdir -p "$part/include" "$part/lib"
"$ar" rcs "$part/lib/libsqlite3.a" sqlite3.o
cp src/bld/sqlite3.h "$part/include/"
printf 'sqlite3 %s\n%s %s\n' "$version" "$cc" "$options" > "$part/build-options.txt"
chmod 755 "$part"
# A run beside this one may have made it first: its result is kept. What a
# stopped run left is not.
if [ ! -f "$dest/lib/libsqlite3.a" ]; then rm -rf "$dest"; fi
mv -T "$part" "$dest" 2>/dev/null || true
echo "$dest"
