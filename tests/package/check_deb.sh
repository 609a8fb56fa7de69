#!/usr/bin/env bash
# Inspects the Debian package built in a package build directory: control
# fields, where every file lies, the desktop entry and AppStream data
# (validated), and the launcher, run from a scratch root with a fresh home.
#   check_deb.sh BUILD_DIR PACKAGE APP_ID SETTINGS_FILE
set -euo pipefail
build=$1 pkg=$2 app_id=$3 settings=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
debs=("$build/${pkg}"_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one ${pkg}_*.deb in $build"
deb=${debs[0]}
echo "checking $deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root

# --- control fields ---
[ "$(dpkg-deb -f "$deb" Package)" = "$pkg" ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for want in 'libqt6widgets6' 'libqt6gui6' 'libqt6core6' 'libicu[0-9]+' 'libzip[0-9]' 'libisal[0-9]' \
            'libboost-program-options1' 'libstdc\+\+6' \
            'qt6-qpa-plugins' 'fonts-noto-cjk' 'fonts-noto-color-emoji' 'qt6-translations-l10n'; do
  grep -Eq "(^|, )$want" <<<"$depends" || fail "Depends lacks $want"
done

# --- files where the launcher and the entry expect them ---
dpkg -x "$deb" "$root"
launcher=$root/usr/bin/$pkg
[ -x "$launcher" ] || fail "no launcher usr/bin/$pkg"
libdir=$(sed -n 's/^libdir=//p' "$launcher")
datadir=$(sed -n 's/^datadir=//p' "$launcher")
[ "$(sed -n 's/^settings=//p' "$launcher")" = "$settings" ] || fail "launcher settings name"
[ -x "$root$libdir/$pkg" ] || fail "no program executable $libdir/$pkg"
[ -f "$root$libdir/lib$pkg.so" ] || fail "no program library $libdir/lib$pkg.so"
[ -f "$root$datadir/RodevEzore.xlsx" ] || fail "no demo deck in $datadir"
runpath=$(readelf -d "$root$libdir/$pkg" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p;s/.*(RPATH).*\[\(.*\)\]/\1/p')
[ "$runpath" = "$libdir" ] || fail "executable's search path '$runpath', expected $libdir"
readelf -d "$root$libdir/$pkg" | grep -q "NEEDED.*\[lib$pkg.so\]" || fail "executable does not load lib$pkg.so"
# Every library the program loads belongs to a package that Depends names
# (pugixml, say, appears here only once the program's code calls it).
ldcache=$(ldconfig -p)
for soname in $(readelf -d "$root$libdir/lib$pkg.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  path=$(awk -v n="$soname" '$1 == n && /x86-64|AArch64|64bit/ { print $NF; exit }' <<<"$ldcache")
  [ -n "$path" ] || path=$(awk -v n="$soname" '$1 == n { print $NF; exit }' <<<"$ldcache")
  [ -n "$path" ] || fail "$soname not found on this system"
  # dpkg knows a file by the path its package ships, before or after /usr merging.
  owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")") || fail "no package owns $path"
  owner=${owner%%:*}
  sed 's/([^)]*)//g; s/[,|]/\n/g; s/ //g' <<<"$depends" | grep -qxF "$owner" ||
    fail "Depends lacks $owner (for $soname)"
done

# The copyright file Debian policy asks for, in the machine-readable format,
# with a licence for every stanza.
copyright=$root/usr/share/doc/$pkg/copyright
[ -f "$copyright" ] || fail "no usr/share/doc/$pkg/copyright"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" ||
  fail "copyright file is not machine-readable"
[ "$(grep -c '^Files:' "$copyright")" -ge 1 ] &&
  [ "$(grep -c '^Files:' "$copyright")" = "$(grep -c '^License:' "$copyright")" ] ||
  fail "copyright file: a Files stanza without its License"

# Every image the demo deck names is installed beside it.
/usr/bin/python3 - "$root$datadir" <<'EOF'
import os, sys, openpyxl
base = sys.argv[1]
book = openpyxl.load_workbook(os.path.join(base, "RodevEzore.xlsx"), read_only=True)
named = 0
for sheet in book.worksheets:
    rows = sheet.iter_rows(values_only=True)
    header = next(rows, None) or ()
    cols = [i for i, h in enumerate(header) if h in ("問題画像", "解答画像")]
    for row in rows:
        for i in cols:
            if i < len(row) and row[i]:
                named += 1
                if not os.path.isfile(os.path.join(base, str(row[i]))):
                    sys.exit(f"FAIL: deck names {row[i]}, not installed")
if named == 0:
    sys.exit("FAIL: the demo deck names no image")
print(f"{named} deck images installed")
EOF

desktop=$root/usr/share/applications/$app_id.desktop
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
[ -f "$desktop" ] || fail "no desktop entry $app_id.desktop"
[ -f "$metainfo" ] || fail "no metainfo $app_id.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
entry() { sed -n "s/^$1=//p" "$desktop"; }
exec_cmd=$(entry Exec)
[ "$exec_cmd" = "$pkg %f" ] || fail "Exec=$exec_cmd: not the launcher $pkg taking a file (%f)"
grep -qx 'MimeType=application/vnd.openxmlformats-officedocument.spreadsheetml.sheet;' "$desktop" ||
  fail "the entry does not offer to open .xlsx workbooks"
[ "$(entry Icon)" = "$pkg" ] || fail "Icon"
[ "$(entry Categories)" = "Education;" ] || fail "Categories"
for key in 'Name\[ja\]' 'Comment\[ja\]' Name Comment; do
  [ -n "$(entry "$key")" ] || fail "entry lacks $key"
done
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "metainfo launchable"
grep -q '<screenshot type="default">' "$metainfo" || fail "metainfo screenshot"

icons=$root/usr/share/icons/hicolor
[ -f "$icons/scalable/apps/$pkg.svg" ] || fail "no scalable icon"
for size in 16 24 32 48 64 128 256 512; do
  png=$icons/${size}x${size}/apps/$pkg.png
  [ -f "$png" ] || fail "no ${size}px icon"
  /usr/bin/python3 -c 'import struct,sys; w,h=struct.unpack(">II",open(sys.argv[1],"rb").read()[16:24]); sys.exit(0 if w==h==int(sys.argv[2]) else 1)' \
    "$png" "$size" || fail "$png is not ${size}x${size}"
done

# --- the launcher, pointed at the scratch root, with a fresh home ---
sed -e "s|^libdir=|libdir=$root|" -e "s|^datadir=|datadir=$root|" "$launcher" >"$scratch/launch"
chmod +x "$scratch/launch"
home=$scratch/home
mkdir "$home"
run() {
  env -i PATH=/usr/bin:/bin HOME="$home" LD_LIBRARY_PATH="$root$libdir" QT_QPA_PLATFORM=offscreen \
    "$@" "$scratch/launch" --help >"$scratch/out" 2>&1 || { cat "$scratch/out"; fail "launcher failed"; }
}
run
dir=$home/.local/share/$pkg
grep -q -- '--excel' "$scratch/out" || fail "no help text"
cmp -s "$dir/$pkg" "$root$libdir/$pkg" || fail "executable not placed in $dir"
# The program wrote its settings beside the executable it ran as: the user's directory.
[ -f "$dir/$settings" ] || fail "program did not keep its settings in $dir"
cmp -s "$dir/RodevEzore.xlsx" "$root$datadir/RodevEzore.xlsx" || fail "demo deck not copied"
(cd "$root$datadir" && find images -type f) | while read -r f; do
  cmp -s "$dir/$f" "$root$datadir/$f" || fail "demo image $f not copied"
done
[ -z "$(find "$dir" -name ".$pkg-launch.*")" ] || fail "temporary files left behind"

# A later start keeps the user's files and refreshes an executable that differs.
echo "my cards" >"$dir/RodevEzore.xlsx"
echo "stale" >"$dir/$pkg"
rm "$dir/images/$(ls "$dir/images" | head -n 1)"
run
[ "$(cat "$dir/RodevEzore.xlsx")" = "my cards" ] || fail "user's workbook replaced"
cmp -s "$dir/$pkg" "$root$libdir/$pkg" || fail "stale executable not refreshed"
# Only a first start (no workbook, no settings) brings the demo files.
[ "$(ls "$dir/images" | wc -l)" -lt "$(ls "$root$datadir/images" | wc -l)" ] ||
  fail "images copied again on a later start"

# XDG_DATA_HOME, when absolute, chooses the base directory.
run XDG_DATA_HOME="$scratch/xdg"
[ -f "$scratch/xdg/$pkg/$settings" ] || fail "XDG_DATA_HOME not honoured"

# --- "Open with": a file given to the entry, as a desktop launches it ---
# The program runs (offscreen) until it has shown a card of that workbook: the
# last-position file then names it by its absolute path.
records=$dir/RodevEzoreLastPosition.dat
open_with() {  # open_with WORKDIR FILE: runs the entry's Exec with FILE for %f
  rm -f "$records"
  (cd "$1" && exec env -i PATH=/usr/bin:/bin HOME="$home" LD_LIBRARY_PATH="$root$libdir" \
     QT_QPA_PLATFORM=offscreen "$scratch/launch" "$2") >"$scratch/out" 2>&1 &
  pid=$!
  for _ in $(seq 150); do
    [ -f "$records" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
mkdir "$scratch/docs"
cp "$root$datadir/RodevEzore.xlsx" "$scratch/docs/自分の問題集.xlsx"
cp "$dir/$settings" "$scratch/settings-before"
open_with "$scratch/docs" "自分の問題集.xlsx"
grep -q "^$scratch/docs/自分の問題集.xlsx," "$records" 2>/dev/null ||
  { cat "$scratch/out"; fail "Open with did not start the program on the file (absolute path)"; }
# For that run only: the settings still name their own workbook.
grep -qi '^excel_path *= *RodevEzore.xlsx' "$dir/$settings" || fail "Open with changed EXCEL_PATH"

# --- a workbook that went missing: the demo deck is put back ---
rm "$dir/RodevEzore.xlsx" "$dir/images/"*
run
cmp -s "$dir/RodevEzore.xlsx" "$root$datadir/RodevEzore.xlsx" || fail "demo deck not put back"
[ "$(ls "$dir/images" | wc -l)" = "$(ls "$root$datadir/images" | wc -l)" ] ||
  fail "demo images not put back with the deck"
# Under the name the settings give (as the program writes them back).
sed -i -E 's/^(EXCEL_PATH|excel_path) *= *.*/excel_path = 自分の.xlsx/' "$dir/$settings"
run
cmp -s "$dir/自分の.xlsx" "$root$datadir/RodevEzore.xlsx" || fail "demo deck not put back as 自分の.xlsx"
echo "mine" >"$dir/自分の.xlsx"
run
[ "$(cat "$dir/自分の.xlsx")" = "mine" ] || fail "an existing workbook was replaced"
# A workbook kept elsewhere is the program's to report; nothing is made there.
sed -i -E "s#^(EXCEL_PATH|excel_path) *= *.*#excel_path = $scratch/usb/deck.xlsx#" "$dir/$settings"
run
[ ! -e "$scratch/usb" ] || fail "the launcher wrote outside the user's directory"

echo "package $pkg: OK"
