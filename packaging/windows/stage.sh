#!/usr/bin/env bash
# Lays out the Windows program in BUILD/stage/<name>/ and packs it: the
# portable zip and the NSIS installer, both in BUILD/.
#   stage.sh BUILD SDK EDITION
# The folder holds the program, every DLL it and its plugins load (followed
# through their import tables; only Windows' own are left out), the windows
# platform plugin, the image and style plugins, Qt's Japanese texts, qt.conf,
# the demo deck with its images, and licenses\ (the notices of the libraries).
# The program is stripped, and ICU's data is the build's own
# icu-data/icudt<N>.dll (only the items the program uses).
set -euo pipefail
build=$(cd "$1" && pwd) sdk=$2 edition=$3
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# What the user reads (Start menu, Apps, the installer): the Linux menu
# entry's name. Earlier installers named the shortcut old_title.
title=$(sed -n 's/^Name\[ja\]=//p' "$here/../rodevezore.desktop.in")
if [ "$edition" = pro ]; then
  name=RodevEzore-Pro title=${title//@RZ_NAME_SUFFIX@/ Pro} old_title="RodevEzore Pro"
else
  name=RodevEzore title=${title//@RZ_NAME_SUFFIX@/} old_title="RodevEzore"
fi
# The version as Windows' version information has it: four numbers.
IFS=. read -r v1 v2 v3 v4 <<<"$version"
version4="${v1:-0}.${v2:-0}.${v3:-0}.${v4:-0}"
stage="$build/stage/$name"
rm -rf "$build/stage"
mkdir -p "$stage/platforms" "$stage/imageformats" "$stage/styles" "$stage/translations"

# The program without its debug sections (the build tree keeps them).
x86_64-w64-mingw32-strip --strip-unneeded -o "$stage/rodevezore.exe" "$build/rodevezore.exe"
cp "$sdk/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$sdk"/plugins/imageformats/*.dll "$stage/imageformats/"
cp "$sdk/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$sdk/translations/qtbase_ja.qm" "$stage/translations/"
cp "$build/RodevEzore.xlsx" "$stage/"
cp -r "$build/images" "$stage/images"
# Qt's folders relative to the program, not to where Qt was built.
printf '[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n' > "$stage/qt.conf"

# Windows' own DLLs: whatever the system folder of a fresh Wine prefix has, and
# the API sets.
system32="${WINEPREFIX:?}/drive_c/windows/system32"
declare -A seen=()
missing=()
queue=("$stage/rodevezore.exe" "$stage"/platforms/*.dll "$stage"/imageformats/*.dll "$stage"/styles/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r dll; do
    key=${dll,,}
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    # The ICU data the build made (icu-data.sh) before the SDK's full one.
    found=$(find "$build/icu-data" "$sdk/bin" -maxdepth 1 -iname "$dll" | head -n 1)
    if [ -n "$found" ]; then
      cp "$found" "$stage/"
      queue+=("$stage/$(basename "$found")")
    elif [[ $key != api-ms-win-* && $key != ext-ms-* ]] &&
      [ -z "$(find "$system32" -maxdepth 1 -iname "$dll" | head -n 1)" ]; then
      # (api-ms-win-*, ext-ms-*: API sets the system resolves to its own DLLs)
      missing+=("$dll (needed by $(basename "$file"))")
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
if [ ${#missing[@]} -gt 0 ]; then
  printf 'No DLL for: %s\n' "${missing[@]}" >&2
  exit 1
fi

# The notices of the software of others in the folder (licenses/notices.tsv
# says which file each covers; a file without its notices fails the staging),
# and the recipe of the SDK the libraries were built by (the changes made to
# Qt). Notepad reads them as UTF-8 with CRLF line ends.
mkdir -p "$stage/licenses"
cp "$here"/licenses/*.txt "$stage/licenses/"
cp "$here/winsdk-build.sh" "$stage/licenses/winsdk-build.sh.txt"
index=$("$here/check-notices.sh" "$stage" "$here/licenses/notices.tsv")
printf '\n%s\n' "$index" >> "$stage/licenses/README.txt"
for text in "$stage"/licenses/*.txt; do
  { printf '\xef\xbb\xbf'; sed -e 's/\r$//' -e 's/$/\r/' "$text"; } > "$text.crlf"
  mv "$text.crlf" "$text"
done

zip_file="$build/$name-$version-windows.zip"
rm -f "$zip_file"
(cd "$build/stage" && zip -qr9 "$zip_file" "$name")

makensis -V2 -INPUTCHARSET UTF8 -DNAME="$name" -DTITLE="$title" -DOLD_TITLE="$old_title" \
  -DVERSION="$version" -DVERSION4="$version4" -DICON="$build/rodevezore.ico" \
  -DSTAGE="$stage" -DOUTFILE="$build/$name-$version-setup.exe" "$here/installer.nsi"
