#!/usr/bin/env bash
# Copies the notices that the Windows program ships (licenses\ of its folder)
# out of Debian 12's own packages of the same sources as the SDK's libraries:
# their copyright files, ICU's LICENSE, and the GNU licence texts. Run it when
# the SDK moves to other versions, and look over the difference.
#   refresh.sh
# Downloads the packages with apt-get download (Debian's archive only).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
packages=(libqt6core6 qt6-translations-l10n libicu-dev libzip4 libz-mingw-w64 libpugixml1v5 libisal2
  libboost-program-options1.81.0 gcc-mingw-w64-base mingw-w64-common base-files libsqlite3-0)
apt-get download "${packages[@]}" >/dev/null 2>&1
for deb in ./*.deb; do dpkg-deb -x "$deb" root; done
doc=root/usr/share/doc

cp "$doc/libqt6core6/copyright" "$here/Qt.txt"
cp "$doc/qt6-translations-l10n/copyright" "$here/Qt-translations.txt"
cp root/usr/share/icu/*/LICENSE "$here/ICU.txt"
cp "$doc/libzip4/copyright" "$here/libzip.txt"
cp "$doc/libz-mingw-w64/copyright" "$here/zlib.txt"
cp "$doc/libpugixml1v5/copyright" "$here/pugixml.txt"
cp "$doc/libisal2/copyright" "$here/ISA-L.txt"
cp "$doc/libsqlite3-0/copyright" "$here/SQLite.txt"
cp "$doc/gcc-mingw-w64-base/copyright" "$here/GCC.txt"
cp "$doc/mingw-w64-common/copyright" "$here/MinGW-w64.txt"
cp root/usr/share/common-licenses/LGPL-3 "$here/LGPL-3.0.txt"
cp root/usr/share/common-licenses/GPL-3 "$here/GPL-3.0.txt"
# Boost's file covers all of Boost (2 MB): its header, the stanza of
# Program_options (the only part the program links) and the licence.
boost="$doc/libboost-program-options1.81.0/copyright"
{
  sed -n '/^Upstream-Name:/p; /^Upstream-Contact:/p' "$boost"
  echo
  awk '/^Files:/ { stanza = $0; next }
       stanza != "" { stanza = stanza "\n" $0 }
       /^$/ { if (stanza ~ /libs\/program_options\/\*/) print stanza; stanza = "" }' "$boost"
  awk '/^License: BSL-1.0$/ { p = 1; text = "" } p { text = text $0 "\n" }
       p && /^$/ { p = 0; if (text ~ /Permission is hereby granted/) { printf "%s", text; exit } }' "$boost"
} > "$here/Boost.txt"
