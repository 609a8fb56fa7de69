#!/usr/bin/env bash
# Builds the ICU data DLL the Windows program ships in place of the SDK's full
# one (31 MB, every locale and converter): a data package of the items listed
# in icu-data.txt, taken from the SDK's own icudt<N>.dll, compiled and linked
# as a DLL of the same name that exports the same icudt<N>_dat symbol.
#   icu-data.sh SDK OUT [CC]
# Writes OUT/icudt<N>.dll. Needs icupkg and genccode (Debian's icu-devtools)
# and the MinGW-w64 C compiler CC (default x86_64-w64-mingw32-gcc-posix).
set -euo pipefail
sdk=$1 out=$2 cc=${3:-x86_64-w64-mingw32-gcc-posix}
here=$(cd "$(dirname "$0")" && pwd)
full=$(find "$sdk/bin" -maxdepth 1 -name 'icudt[0-9]*.dll' | head -n 1)
if [ -z "$full" ]; then
  echo "icu-data.sh: no icudt*.dll in $sdk/bin" >&2
  exit 1
fi
name=$(basename "$full" .dll)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/full" "$work/items" "$work/pkg"

# ICU's data DLL holds the package as its .rodata section and nothing else
# there (genccode's layout); icupkg checks its header and table of contents.
# The package's file name must be the package name (icudt<N>l: little-endian
# ASCII), which is also the prefix of its items.
x86_64-w64-mingw32-objcopy -O binary -j .rodata "$full" "$work/full/${name}l.dat"
grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$here/icu-data.txt" > "$work/items.txt"
icupkg -x "$work/items.txt" -d "$work/items" "$work/full/${name}l.dat"
# The break iterators' root bundle names every rule set and dictionary; only
# those may be missing, any other dependency of a kept item must be kept.
icupkg --ignore-deps -tl -s "$work/items" -a "$work/items.txt" new "$work/pkg/${name}l.dat" \
  2> "$work/deps.txt"
unmet=$(sed -n 's/^Item .* depends on missing item //p' "$work/deps.txt" |
  grep -v -E '^brkitr/[A-Za-z0-9_]+\.(brk|dict)$' | sort -u || true)
if [ -n "$unmet" ] || grep -v -q '^Item .* depends on missing item ' "$work/deps.txt"; then
  cat "$work/deps.txt" >&2
  [ -z "$unmet" ] || printf 'icu-data.sh: add to icu-data.txt: %s\n' "${unmet//$'\n'/ }" >&2
  exit 1
fi

genccode -q -a gcc-mingw64 -d "$work" -e "$name" "$work/pkg/${name}l.dat"
printf 'EXPORTS\n    %s_dat DATA\n' "$name" > "$work/$name.def"
# No time stamp in the header, and the image base is chosen from the file name
# (linked in the work folder): the same items give the same DLL.
(cd "$work" && "$cc" -shared -s -Wl,--no-insert-timestamp -o "$name.dll" "${name}l_dat.S" "$name.def")
mkdir -p "$out"
mv "$work/$name.dll" "$out/$name.dll.part"
mv "$out/$name.dll.part" "$out/$name.dll"
