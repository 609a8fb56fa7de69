#!/usr/bin/env bash
# The Windows program as a user meets it, under wine on the X server of
# $DISPLAY: the installer run silently (/S) into a fresh Wine prefix, the
# installed program started on the demo deck, a card with a picture shown, its
# answer typed and judged (and, in the full edition, saved to the workbook
# with F3), the program closed. Then from Linux: the progress log holds the
# verdict, the full edition's workbook reads back in openpyxl with the verdict
# on its answer-log sheet and every other entry of the package byte for byte
# as installed, and a screenshot of the judged card is kept.
#   smoke.sh BUILD EDITION [SHOT.png]
set -euo pipefail
build=$(cd "$1" && pwd) edition=$2
shot=${3:-$build/smoke.png}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=RodevEzore
[ "$edition" = pro ] && name=RodevEzore-Pro
fail() { echo "smoke: $*" >&2; exit 1; }

export WINEPREFIX="$build/smoke-wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
user=$(id -un)
dir="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/$name"

# Installed silently, per user; a second install keeps what the user changed.
wine "$build/$name-$version-setup.exe" /S
wineserver -w
[ -f "$dir/rodevezore.exe" ] || fail "nothing installed in $dir"
[ -f "$dir/RodevEzore.xlsx" ] && [ -f "$dir/images/jidai_q.png" ] || fail "no demo deck"
ls "$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/"*.lnk \
  >/dev/null || fail "no Start-menu shortcut"
echo "# mine" > "$dir/images/mine.txt"
cp "$dir/RodevEzore.xlsx" "$build/smoke-installed.xlsx"
wine "$build/$name-$version-setup.exe" /S
wineserver -w
[ -f "$dir/images/mine.txt" ] || fail "a reinstall removed a file of the user's"

# The program on the demo deck's second sheet (理科): card Q007 has a picture
# and an answer a virtual keyboard types as is ("0.2A"; xdotool cannot type
# kanji into wine, which reads the key map once).
(cd "$dir" && wine rodevezore.exe --sheet 1 >/dev/null 2>&1) &
program=$!
win=
for _ in $(seq 60); do
  win=$(xdotool search --name "RodevEzore.*理科" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
  sleep 1
done
[ -n "$win" ] || fail "the study window did not appear"
sleep 3
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
for _ in 1 2 3 4 5 6; do xdotool key F8; sleep 0.5; done
xdotool type --delay 80 "0.2A"
sleep 1
xdotool key F1
sleep 2
if [ "$edition" = pro ]; then
  xdotool key F3
  sleep 3
fi
import -window root "$shot"
xdotool key Escape
for _ in $(seq 30); do kill -0 "$program" 2>/dev/null || break; sleep 1; done
wineserver -k || true

# What the program wrote, read from Linux.
log="$dir/logs/理科.log"
[ -f "$log" ] || fail "no progress log $log"
grep -qP "\tQ007\tOK\t" "$log" || fail "the progress log lacks Q007 judged OK: $(cat "$log")"
echo "progress log: $(grep Q007 "$log")"
if [ "$edition" = pro ]; then
  /usr/bin/python3 - "$build/smoke-installed.xlsx" "$dir/RodevEzore.xlsx" <<'PY'
import sys, zipfile, openpyxl
before, after = sys.argv[1], sys.argv[2]
wb = openpyxl.load_workbook(after)
log = wb["回答シート"]
rows = [[c.value for c in r] for r in log.iter_rows()]
assert any("Q007" in [str(v) for v in r] for r in rows), rows
# Which package part is the answer-log sheet
rels = openpyxl.load_workbook(before).sheetnames
a, b = zipfile.ZipFile(before), zipfile.ZipFile(after)
names_a, names_b = a.namelist(), b.namelist()
changed = [n for n in names_a if n in names_b and a.read(n) != b.read(n)]
added = [n for n in names_b if n not in names_a]
removed = [n for n in names_a if n not in names_b]
print("workbook: answer-log rows", len(rows), "changed", changed, "added", added, "removed", removed)
assert not removed, removed
# Every entry but the answer-log sheet and, when that sheet was added, the
# parts that list the sheets is byte for byte as installed.
structure = {"[Content_Types].xml", "xl/_rels/workbook.xml.rels", "xl/workbook.xml",
             "docProps/app.xml"}
sheets = [n for n in changed if n.startswith("xl/worksheets/")]
assert len(sheets) + len(added) <= 1, (sheets, added)
assert all(n in structure for n in changed if n not in sheets) and (added or not
    [n for n in changed if n in structure]), changed
kept = [n for n in names_a if n not in changed]
print("byte-identical entries:", len(kept), "of", len(names_a))
PY
fi
echo "smoke: $name under wine: installed, studied, judged; screenshot $shot"
