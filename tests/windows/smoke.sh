#!/usr/bin/env bash
# Smoke test of the Windows program as a user gets it, under Wine on the X
# display of the caller (scripts/windows --smoke runs it under xvfb-run):
#   tests/windows/smoke.sh BUILD EDITION
# In a fresh Wine prefix in BUILD/smoke/ it runs the installer silently and
# checks the per-user install; starts the installed program, studies a card of
# the demo deck (typed answer, F1, and F3 in the pro edition) and checks from
# Linux the progress log and, for pro, the workbook (openpyxl, zip entries)
# and the review history (Python's sqlite3), with a screenshot of due review;
# takes a screenshot (BUILD/smoke/*.png, copied to shots/ of the worktree);
# then installs over the user's files, uninstalls and installs again, checking
# that the workbook, the settings, the logs and the records stay.
# What a Windows user sees of the program and the installer (icon, version
# information, the names in the Start menu and Apps) is read from the files
# and the registry. While the program runs, a silent install and uninstall
# must fail and change nothing. With RZ_SMOKE_OTHER_SETUP naming the other
# edition's installer, both are installed side by side and each uninstalled,
# checking that each edition's registry keys are its own and all removed.
# The Windows user is 学習者 (C:\users\学習者); after the installs, workbooks in
# Japanese folders are opened through the registered "Open with" command, with
# Ctrl+O and a restart, and from the portable zip unzipped into a Japanese
# folder, and a file dropped onto the program shows its usage error in a box.
# Every wait has a time limit, and the whole run stops after 9 minutes.
set -euo pipefail
if [ $# -ne 2 ] || { [ "$2" != lite ] && [ "$2" != pro ]; }; then
  echo "usage: tests/windows/smoke.sh BUILD lite|pro" >&2
  exit 2
fi
if [ -z "${RZ_SMOKE_BOUNDED:-}" ]; then
  rc=0
  RZ_SMOKE_BOUNDED=1 timeout -k 15 540 "$0" "$@" || rc=$?
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "smoke: FAILED: did not finish within 9 minutes" >&2
  fi
  exit "$rc"
fi

build=$(cd "$1" && pwd) edition=$2
here=$(cd "$(dirname "$0")" && pwd)
worktree=$(cd "$here/../.." && pwd)
started=$SECONDS

fail() {
  echo "smoke: FAILED ($edition): $*" >&2
  if [ -n "${work:-}" ] && [ -n "${program_pid:-}" ]; then
    # What the screen showed when it failed.
    import -window root "$work/$edition-failed.png" 2>/dev/null &&
      mkdir -p "$worktree/shots" && cp "$work/$edition-failed.png" "$worktree/shots/windows-$edition-failed.png" &&
      echo "smoke: the screen at the failure: $worktree/shots/windows-$edition-failed.png" >&2
  fi
  exit 1
}
# The checks from the Linux side (openpyxl, zipfile): smoke_check.py.
check() { /usr/bin/python3 "$here/smoke_check.py" "$@" || fail "the check '$1' failed (see above)"; }
# A screenshot of the whole display: BUILD/smoke/EDITION-NAME.png, and a copy in
# the worktree's shots/ folder (not committed), where it is looked at.
shot() {
  import -window root "$work/$edition-$1.png" || fail "import could not take a screenshot"
  mkdir -p "$worktree/shots"
  cp "$work/$edition-$1.png" "$worktree/shots/windows-$edition-$1.png"
}
step() { echo "smoke [$((SECONDS - started))s]: $*"; }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.5
  done
}

[ -n "${DISPLAY:-}" ] || fail "no X display (run it under xvfb-run)"
for tool in wine wineboot wineserver winepath xdotool import openbox xclip iconv unzip; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps --windows installs it)"
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# The name the user reads: the Linux menu entry's (packaging/windows/stage.sh).
title=$(sed -n 's/^Name\[ja\]=//p' "$worktree/packaging/rodevezore.desktop.in")
if [ "$edition" = pro ]; then
  name=RodevEzore-Pro title=${title//@RZ_NAME_SUFFIX@/ Pro} ini=MorvexPro.ini
else
  name=RodevEzore title=${title//@RZ_NAME_SUFFIX@/} ini=MorvexLite.ini
fi
setup="$build/$name-$version-setup.exe"
[ -f "$setup" ] || fail "no installer $setup"
demo="$build/stage/$name/RodevEzore.xlsx"
[ -f "$demo" ] || fail "no staged demo deck $demo"

work="$build/smoke"
rm -rf "$work"
mkdir -p "$work"
rm -f "$worktree"/shots/windows-"$edition"-*.png
# A Japanese desktop, as the program's users have. winemenubuilder off: the
# shortcut must not become a menu entry of this machine's own desktop; winedbg
# off: a crash ends the program at once instead of waiting in the debugger.
export WINEPREFIX="$work/wine" WINEARCH=win64 WINEDEBUG=-all LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe=d"
# The Windows user is named after USER: a Japanese name puts every path of the
# program (its folder under %LOCALAPPDATA%, the demo deck) under C:\users\学習者.
# Wine links the user's Desktop and Documents to HOME: a home of the test's own.
export USER=学習者 LOGNAME=学習者 HOME="$work/home"
mkdir -p "$HOME"
# What wine's console programs (cmd, reg) print is in the OEM code page, 932
# for a Japanese desktop.
from_oem() { iconv -f CP932 -t UTF-8; }
program_pid='' wm_pid='' clip_pid=''
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  if [ -n "$clip_pid" ]; then kill "$clip_pid" 2>/dev/null || true; fi
  timeout 20 wineserver -k 2>/dev/null || true
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

step "making a fresh Wine prefix in $WINEPREFIX"
timeout 180 wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot -i failed or hung (see $work/wineboot.log)"
timeout 60 wineserver -w || true

win_var() { # the Unix path of a Windows environment variable of the user
  local value
  value=$(timeout 30 wine cmd /c echo "%$1%" 2>/dev/null | from_oem | tr -d '\r')
  [ -n "$value" ] && [ "$value" != "%$1%" ] || fail "cannot read %$1% in the prefix"
  timeout 30 winepath -u "$value" 2>/dev/null
}
localappdata=$(win_var LOCALAPPDATA)
if timeout 30 wine reg query 'HKCU\Software\Classes\.xlsx' >/dev/null 2>&1; then
  fail "the fresh prefix has HKCU\Software\Classes\.xlsx already"
fi
appdata=$(win_var APPDATA)
inst="$localappdata/Programs/$name"
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/$title.lnk"
uninstall_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$name"

# The installer asks for no elevation: its manifest says asInvoker.
grep -aq 'level="asInvoker"' "$setup" ||
  fail "$setup does not declare requestedExecutionLevel asInvoker (it would ask for administrator rights)"

install() {
  step "installing: $(basename "$setup") /S"
  timeout 120 wine "$setup" /S >"$work/install.log" 2>&1 || fail "the installer failed or hung (see $work/install.log)"
  timeout 60 wineserver -w || true
}
reg_value() { # key value → the value's data, empty when absent
  { timeout 30 wine reg query "$1" /v "$2" 2>/dev/null || true; } | from_oem | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
# The same, for text that the console would garble (Japanese): read from the
# key exported as a .reg file (UTF-16); the key's own values, not its subkeys'.
reg_text() {
  local file="$work/export.reg"
  rm -f "$file"
  timeout 30 wine reg export "$1" "$(timeout 30 winepath -w "$file")" /y >/dev/null 2>&1 || return 0
  /usr/bin/python3 - "$file" "$2" <<'EOF'
import re, sys
sections = open(sys.argv[1], "rb").read().decode("utf-16").replace("\r", "").split("\n\n")
for line in (sections[1].split("\n")[1:] if len(sections) > 1 else []):
    m = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
    if m and m.group(1) == sys.argv[2]:
        data = m.group(2)
        if data.startswith("dword:"):
            print(int(data[6:], 16))
        elif data.startswith('"'):
            print(re.sub(r"\\(.)", r"\1", data[1:-1]))
EOF
}
check_installed() {
  local f
  for f in rodevezore.exe uninstall.exe qt.conf platforms/qwindows.dll RodevEzore.xlsx images; do
    [ -e "$inst/$f" ] || fail "$1: $inst/$f is missing"
  done
  ls "$inst"/Qt6Core.dll >/dev/null 2>&1 || fail "$1: Qt6Core.dll is missing in $inst"
  [ -f "$shortcut" ] || fail "$1: no Start-menu shortcut $shortcut"
  # The shortcut's target, stored as text in the .lnk.
  /usr/bin/python3 - "$shortcut" <<'EOF' || fail "$1: the shortcut does not point at rodevezore.exe"
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if b"rodevezore.exe" in data.lower() or "rodevezore.exe".encode("utf-16-le") in data.lower() else 1)
EOF
  local uninstall_string
  uninstall_string=$(reg_value "$uninstall_key" UninstallString)
  [[ $uninstall_string == *'\uninstall.exe'* ]] ||
    fail "$1: no uninstaller registered under $uninstall_key (UninstallString: '$uninstall_string')"
  # Per user: nothing under Program Files, nothing in the machine's registry.
  [ ! -e "$WINEPREFIX/drive_c/Program Files/$name" ] && [ ! -e "$WINEPREFIX/drive_c/Program Files (x86)/$name" ] ||
    fail "$1: the installer wrote into Program Files"
  [ -z "$(reg_value "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$name" UninstallString)" ] ||
    fail "$1: the installer registered itself for the whole machine (HKLM)"
}

# --- What a Windows user sees: icon, version information, names, size ---
check_what_the_user_sees() {
  check resources "$inst/rodevezore.exe" "FileDescription=$title" "ProductName=$title" "ProductVersion=$version"
  check resources "$setup" "ProductName=$title" "ProductVersion=$version"
  local shown size staged
  shown=$(reg_text "$uninstall_key" DisplayName)
  [ "$shown" = "$title" ] || fail "the Apps entry is named '$shown', not '$title'"
  # EstimatedSize (KB) is what the installer put there.
  size=$(reg_text "$uninstall_key" EstimatedSize)
  staged=$(du -sk --apparent-size "$build/stage/$name" | cut -f1)
  [ "$size" -ge $((staged * 9 / 10)) ] && [ "$size" -le $((staged * 11 / 10 + 200)) ] ||
    fail "EstimatedSize is $size KB; the program's files take $staged KB"
  step "icon, version information, Apps entry '$shown' ($size KB) and shortcut '$(basename "$shortcut")'"
}

# --- Installing while the program runs ---
# Name, size, change time (which no copy keeps, unlike the modification
# time NSIS sets) and SHA-256 of every file the installer replaces.
program_files_state() {
  (cd "$inst" && find . -path ./logs -prune -o -type f \( -name '*.exe' -o -name '*.dll' -o -name qt.conf \
    -o -name '*.qm' \) -printf '%p %s %C@\n' | sort && find . -name '*.dll' -o -name '*.exe' | sort | xargs sha256sum)
}
check_install_refused_while_running() {
  program_files_state >"$work/program-files.before"
  step "installing with /S while the program runs"
  # (No wineserver -w here: the server stays up while the program runs.)
  local rc=0
  timeout 120 wine "$setup" /S >"$work/install-running.log" 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || fail "the silent install while the program ran exited with $rc, not 2"
  program_files_state >"$work/program-files.after"
  cmp -s "$work/program-files.before" "$work/program-files.after" ||
    fail "the refused install changed installed files: $(diff "$work/program-files.before" "$work/program-files.after" | head -n 6 | tr '\n' ' ')"
  # The uninstaller in place (_?=: not from a copy in %TEMP%, so its exit code is seen).
  rc=0
  timeout 120 wine "$inst/uninstall.exe" /S "_?=$(timeout 30 winepath -w "$inst")" >"$work/uninstall-running.log" 2>&1 ||
    rc=$?
  [ "$rc" -eq 2 ] || fail "the silent uninstall while the program ran exited with $rc, not 2"
  program_files_state >"$work/program-files.after"
  cmp -s "$work/program-files.before" "$work/program-files.after" && [ -f "$shortcut" ] &&
    [ -n "$(reg_value "$uninstall_key" UninstallString)" ] ||
    fail "the refused uninstall removed files, the shortcut or the Apps entry"
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended during the refused install"
  step "a silent install and uninstall while the program runs exit with 2 and change nothing"
}

install
if [ ! -e "$inst/rodevezore.exe" ] && x86_64-w64-mingw32-objdump -f "$setup" 2>/dev/null | grep -q pei-i386; then
  fail "nothing was installed: $(basename "$setup") is a 32-bit program, which Wine cannot run without wine32 (an NSIS script makes a 64-bit installer with 'Target amd64-unicode')"
fi
check_installed "first install"
check_what_the_user_sees
cmp -s "$inst/RodevEzore.xlsx" "$demo" || fail "the installed workbook is not the demo deck"
cp "$inst/RodevEzore.xlsx" "$work/original.xlsx"
step "installed per user in $inst"

# What the folder ships besides the program: the notices of the libraries,
# file for file as staged, in the installer and in the zip alike; ICU's data
# of the build (only the items the program uses); the program stripped.
(cd "$build/stage/$name" && sha256sum licenses/*) >"$work/licenses.sha256"
grep -q ' licenses/README.txt$' "$work/licenses.sha256" || fail "the staged folder has no licenses/README.txt"
(cd "$inst" && sha256sum --quiet -c "$work/licenses.sha256") >/dev/null 2>&1 ||
  fail "the installed licenses\\ differs from the staged one: $(cd "$inst" && sha256sum -c "$work/licenses.sha256" 2>&1 | grep -v ': OK$' | tr '\n' ' ')"
[ "$(ls "$inst/licenses" | wc -l)" -eq "$(wc -l <"$work/licenses.sha256")" ] ||
  fail "the installed licenses\\ holds other files than the staged one"
unzip -q "$build/$name-$version-windows.zip" "$name/licenses/*" -d "$work/zip" ||
  fail "the zip has no licenses/"
(cd "$work/zip/$name" && sha256sum --quiet -c "$work/licenses.sha256" &&
  [ "$(ls licenses | wc -l)" -eq "$(wc -l <"$work/licenses.sha256")" ]) >/dev/null 2>&1 ||
  fail "the zip's licenses/ differs from the staged one"
cmp -s "$inst/icudt72.dll" "$build/icu-data/icudt72.dll" || fail "the installed icudt72.dll is not the build's ICU data"
! x86_64-w64-mingw32-objdump -h "$inst/rodevezore.exe" | grep -q '\.debug' || fail "the installed rodevezore.exe has debug sections"
step "the notices, the ICU data and the stripped program are installed"

# The card: one whose answer can be typed and which has a picture.
IFS=$'\t' read -r sheet steps qno answer next_qno < <(check card "$inst/RodevEzore.xlsx") ||
  fail "no card to study in the demo deck"
sheet_name=$(/usr/bin/python3 -c 'import openpyxl,sys; print(openpyxl.load_workbook(sys.argv[1], read_only=True).sheetnames[int(sys.argv[2])])' \
  "$inst/RodevEzore.xlsx" "$sheet")
step "studying $sheet_name $qno (sheet $sheet, $steps × F8), answer '$answer'; then $next_qno, answer 'x'"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
(cd "$work" && exec wine "$inst/rodevezore.exe" --sheet "$sheet") >"$work/program.log" 2>&1 &
program_pid=$!

find_window() {
  kill -0 "$program_pid" 2>/dev/null ||
    fail "the program ended before its window was shown: $(tail -c 600 "$work/program.log")"
  wid=$(xdotool search --onlyvisible --class 'rodevezore' 2>/dev/null | head -n 1) || true
  [ -n "$wid" ] && xdotool getwindowname "$wid" 2>/dev/null | grep -q 'RodevEzore.xlsx'
}
wid=''
wait_for 90 find_window ||
  fail "no study window within 90 s (program log: $(tail -c 400 "$work/program.log"))"
step "window $wid: $(xdotool getwindowname "$wid")"
sleep 2
xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || xdotool windowfocus --sync "$wid" || true
sleep 0.5

keys() {
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended (before the keys $*): $(tail -c 600 "$work/program.log")"
  xdotool key --delay 150 "$@"
  sleep 0.4
}
for ((i = 0; i < steps; i++)); do keys F8; done
xdotool type --delay 120 "$answer"
sleep 0.3
keys F1
sleep 1.5
shot answered
history="$inst/RodevEzoreHistory.sqlite3"
if [ "$edition" = pro ]; then
  # The full edition keeps the review in its history beside the program,
  # written behind the window: read back from Linux by Python's sqlite3.
  wait_for 15 /usr/bin/python3 "$here/smoke_check.py" history "$history" "$qno" OK >/dev/null 2>&1 || true
  check history "$history" "$qno" OK
  step "the review of $qno is in $(basename "$history")"
fi
if [ "$edition" = pro ]; then
  keys F3
  # The saved-verdict line is cleared 900 ms after the save.
  shot saved
  if ! wait_for 15 bash -c '! cmp -s "$0" "$1"' "$inst/RodevEzore.xlsx" "$work/original.xlsx"; then
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended after F3: $(tail -c 600 "$work/program.log")"
    fail "F3 did not change the workbook within 15 s"
  fi
else
  # F3 does nothing in the shipped edition: the workbook must stay untouched.
  keys F3
fi
# The next card, judged wrong: its verdict goes into a progress log that is
# there already, and every record file is rewritten.
keys F8
xdotool type --delay 120 x
keys F1
sleep 1
shot second
step "screenshots: $(ls "$worktree"/shots/windows-"$edition"-*.png | tr '\n' ' ')"

# What the program wrote, read from Linux.
log="$inst/logs/$sheet_name.log"
wait_for 15 test -s "$log" || fail "no progress log $log after F1 (logs/: $(ls "$inst/logs" 2>&1))"
wait_for 10 grep -q "	$next_qno	" "$log" || true
check log "$log" "$qno" OK "$next_qno" NG
check records "$inst" "$sheet_name" "$((steps + 1))" "$next_qno"
if [ "$edition" = pro ]; then
  check answer-log "$inst/RodevEzore.xlsx" "$work/original.xlsx" "$sheet_name" "$qno" OK
else
  cmp -s "$inst/RodevEzore.xlsx" "$work/original.xlsx" || fail "the shipped edition changed the workbook"
fi

if [ "$edition" = pro ]; then
  # Due review (F4): the card answered wrong comes first, due today; answered
  # wrong again, its result line says it comes back today. F4 leaves it.
  keys F4
  sleep 1
  xdotool type --delay 120 x
  keys F1
  sleep 1
  shot due-review
  keys F4
  sleep 0.5
else
  [ ! -e "$history" ] || fail "the shipped edition made $history"
fi

check_install_refused_while_running

step "closing the program with Escape"
xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
keys Escape
wait_for 20 bash -c '! kill -0 "$0" 2>/dev/null' "$program_pid" || fail "Escape did not end the program within 20 s"
program_pid=''
timeout 30 wineserver -w || true
[ -f "$inst/$ini" ] || fail "no settings file $inst/$ini after the run"
# Nothing else beside the program: no temporary of a save, no stray file.
# (RodevEzore.lock stays too: the lock a later start looks for.)
own=(-e uninstall.exe -e "$ini" -e logs -e RodevEzoreShiori.dat -e RodevEzoreLastPosition.dat -e RodevEzore.lock)
[ "$edition" = pro ] && own+=(-e RodevEzoreHistory.sqlite3)
stray=$(cd "$inst" && ls -A | grep -vxF "${own[@]}" -f <(ls -A "$build/stage/$name")) || true
[ -z "$stray" ] || fail "files left in the program folder: $stray"
if [ "$edition" = pro ]; then
  # Closed, the history holds the three reviews (the card of due review was
  # the one answered wrong) and no log of its own is left beside it.
  check history "$history" "$qno" OK "$next_qno" NG "$next_qno" NG
fi

# The user's files: what the uninstaller and a new install must leave alone.
[ "$edition" = pro ] || check user-edit "$inst/RodevEzore.xlsx"
cmp -s "$inst/RodevEzore.xlsx" "$demo" && fail "the user's workbook should differ from the demo deck here"
picture=$(cd "$inst/images" && ls | head -n 1)
other=$(cd "$inst/images" && ls | sed -n 2p)
cp "$inst/images/$other" "$inst/images/$picture" # a picture of the user's own
user_files=(RodevEzore.xlsx "$ini" "logs/$sheet_name.log" "images/$picture")
for f in RodevEzoreShiori.dat RodevEzoreLastPosition.dat RodevEzoreHistory.sqlite3; do
  [ -f "$inst/$f" ] && user_files+=("$f")
done
(cd "$inst" && sha256sum "${user_files[@]}") >"$work/user-files.sha256"
user_files_kept() {
  (cd "$inst" && sha256sum --quiet -c "$work/user-files.sha256") >/dev/null 2>&1 ||
    fail "$1: the user's files changed: $(cd "$inst" && sha256sum -c "$work/user-files.sha256" 2>&1 | grep -v ': OK$' | tr '\n' ' ')"
}

install
check_installed "install over the user's files"
user_files_kept "install over the user's files"
step "a second install keeps ${user_files[*]}"

step "uninstalling: uninstall.exe /S"
timeout 120 wine "$inst/uninstall.exe" /S >"$work/uninstall.log" 2>&1 || fail "the uninstaller failed or hung"
# It runs on from a copy of itself in %TEMP%.
wait_for 60 test ! -e "$inst/uninstall.exe" || fail "the uninstaller did not remove itself within 60 s"
timeout 60 wineserver -w || true
for f in rodevezore.exe Qt6Core.dll qt.conf platforms; do
  [ ! -e "$inst/$f" ] || fail "the uninstaller left $inst/$f"
done
[ ! -e "$inst/licenses" ] || fail "the uninstaller left $inst/licenses"
[ ! -e "$shortcut" ] || fail "the uninstaller left the shortcut $shortcut"
[ -z "$(reg_value "$uninstall_key" UninstallString)" ] || fail "the uninstaller left $uninstall_key"
user_files_kept "uninstall"
step "the uninstaller removed the program and kept ${user_files[*]}"

install
check_installed "install after the uninstall"
user_files_kept "install after the uninstall"

# ---- Workbooks in Japanese folders, opened every way a user opens one ----
# (The runs above already had the program's own folder and demo deck under
# C:\users\学習者.)

win_path() { timeout 30 winepath -w "$1" 2>/dev/null; } # → C:\users\学習者\...
# The titles of the program's windows on screen, for a failure's message.
titles() {
  local w
  for w in $(xdotool search --onlyvisible --class rodevezore 2>/dev/null); do
    printf '[%s] ' "$(xdotool getwindowname "$w" 2>/dev/null)"
  done
}
titled() { # TEXT → the id of a visible window of the program whose title holds TEXT
  local w
  for w in $(xdotool search --onlyvisible --class rodevezore 2>/dev/null); do
    if xdotool getwindowname "$w" 2>/dev/null | grep -qF -- "$1"; then
      echo "$w"
      return 0
    fi
  done
  return 1
}
# Waits for the study window of workbook $1 (started as $2), and makes it active.
await_study_window() {
  local end=$((SECONDS + 90))
  until wid=$(titled "$1 ["); do
    kill -0 "$program_pid" 2>/dev/null || fail "$2: the program ended without a window for $1: $(tail -c 600 "$work/$3.log")"
    [ "$SECONDS" -lt "$end" ] || fail "$2: no study window for $1 within 90 s (on screen: $(titles))"
    sleep 0.5
  done
  step "$2: window $wid: $(xdotool getwindowname "$wid")"
  sleep 1.5
  xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || xdotool windowfocus --sync "$wid" || true
  sleep 0.5
}
close_study_window() { # WHAT
  xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
  keys Escape
  wait_for 20 bash -c '! kill -0 "$0" 2>/dev/null' "$program_pid" || fail "$1: Escape did not end the program within 20 s"
  program_pid=''
  timeout 30 wineserver -w || true
}
# Runs a command line as Windows would (the registry's "Open with" command):
# from a batch file, read by cmd in the OEM code page; cmd waits for the program.
run_command_line() { # NAME COMMAND-LINE
  printf '@echo off\r\n%s\r\n' "$2" | iconv -f UTF-8 -t CP932 >"$work/$1.cmd" ||
    fail "the command line of $1 has no form in code page 932: $2"
  (cd "$work" && exec wine cmd /c "$(win_path "$work/$1.cmd")") >"$work/$1.log" 2>&1 &
  program_pid=$!
}
start_program() { # NAME EXE [ARG...]
  local log=$1
  shift
  (cd "$work" && exec wine "$@") >"$work/$log.log" 2>&1 &
  program_pid=$!
}

profile=$(win_var USERPROFILE)
[[ $(win_path "$profile") == 'C:\users\学習者' ]] ||
  fail "the Windows user's profile is $(win_path "$profile"), not C:\users\学習者 (USER=$USER)"
folder="$profile/Documents/私の 学習 フォルダ"
mkdir -p "$folder"
cp "$demo" "$folder/問題集.xlsx"
cp "$demo" "$folder/復習 ノート.xlsx"
book_win=$(win_path "$folder/問題集.xlsx")
other_win=$(win_path "$folder/復習 ノート.xlsx")
step "workbooks of the user's own: $book_win, $other_win"

# "Open with": the command the installer registered for the program's
# workbook type, with the workbook for %1, as Explorer runs it.
command_key="HKCU\\Software\\Classes\\$name.Workbook\\shell\\open\\command"
open_with=$(timeout 30 wine reg query "$command_key" /ve 2>/dev/null | from_oem | tr -d '\r' |
  sed -n 's/^ *[^ ]\+ \+REG_SZ \+//p')
[[ $open_with == *'"%1"'* ]] || fail "no \"Open with\" command with \"%1\" under $command_key: '$open_with'"
step "Open with: $open_with"
run_command_line open-with "${open_with//%1/$book_win}"
await_study_window 問題集.xlsx "Open with" open-with
keys F8
shot open-with
close_study_window "Open with"
# The records name the workbook as Windows does; the settings do not (for that
# run only).
grep -qF "$book_win," "$inst/RodevEzoreLastPosition.dat" ||
  fail "Open with: RodevEzoreLastPosition.dat does not name $book_win: $(cat "$inst/RodevEzoreLastPosition.dat")"
grep -qF "$book_win" "$inst/$ini" && fail "Open with: $ini names $book_win (it is for that run only)"

# Ctrl+O: the workbook's path pasted into the chooser (xdotool cannot type
# kanji into wine), remembered as excel_path, opened again at the next start.
start_program ctrl-o "$inst/rodevezore.exe"
await_study_window RodevEzore.xlsx "Ctrl+O" ctrl-o
printf '%s' "$other_win" | xclip -quiet -selection clipboard >/dev/null 2>&1 &
clip_pid=$!
keys ctrl+o
chooser=''
wait_for 30 bash -c 'xdotool search --onlyvisible --name "^問題ブックを開く$" >/dev/null 2>&1' ||
  fail "Ctrl+O: no chooser within 30 s (on screen: $(titles))"
chooser=$(xdotool search --onlyvisible --name '^問題ブックを開く$' | head -n 1)
sleep 1
xdotool windowactivate --sync "$chooser" >/dev/null 2>&1 || true
keys ctrl+v
shot chooser
keys Return
kill "$clip_pid" 2>/dev/null || true
clip_pid=''
wait_for 30 titled "復習 ノート.xlsx [" >/dev/null ||
  fail "Ctrl+O: $other_win was not opened within 30 s (on screen: $(titles))"
wait_for 10 bash -c 'tr -d "\r" <"$0" | grep -qxF "$1"' "$inst/$ini" "excel_path = $other_win" ||
  fail "Ctrl+O: $ini does not name $other_win as excel_path: $(grep -a excel_path "$inst/$ini")"
close_study_window "Ctrl+O"
start_program restart "$inst/rodevezore.exe"
await_study_window "復習 ノート.xlsx" "the start after Ctrl+O" restart
shot restart
close_study_window "the start after Ctrl+O"

# The portable zip, unzipped into a Japanese folder on the Desktop.
portable="$profile/Desktop/暗記 ツール"
mkdir -p "$portable"
unzip -q "$build/$name-$version-windows.zip" -d "$portable" || fail "cannot unzip the portable zip"
start_program portable "$portable/$name/rodevezore.exe"
await_study_window RodevEzore.xlsx "the portable zip in $(win_path "$portable")" portable
shot portable
close_study_window "the portable zip"
[ -f "$portable/$name/$ini" ] || fail "the portable program wrote no $ini beside itself"

# A file dropped onto the program is an argument it does not take: with no
# console, the usage error is shown in the エラー box, and the status is 2.
(cd "$work" && exec wine start /wait /unix "$inst/rodevezore.exe" "$book_win") >"$work/dropped.log" 2>&1 &
program_pid=$!
wait_for 60 bash -c 'xdotool search --onlyvisible --name "^エラー$" >/dev/null 2>&1' ||
  fail "a file dropped onto the program: no エラー box within 60 s ($(kill -0 "$program_pid" 2>/dev/null && echo 'still running' || echo 'it ended'))"
shot usage-error
xdotool windowactivate --sync "$(xdotool search --onlyvisible --name '^エラー$' | head -n 1)" >/dev/null 2>&1 || true
keys Return
dropped_status=0
wait "$program_pid" || dropped_status=$?
program_pid=''
[ "$dropped_status" -eq 2 ] || fail "a file dropped onto the program: exit status $dropped_status, not 2"
timeout 30 wineserver -w || true
step "Japanese folders: Open with, Ctrl+O and a restart, the zip in $(win_path "$portable"), a dropped file's usage box"

# --- Both editions side by side: each one's registry keys, all removed ---
classes='HKCU\Software\Classes'
reg_has() { timeout 30 wine reg query "$@" >/dev/null 2>&1; } # key [/v value]
reg_default() { # the key's default value (its name, "(既定)", is in the console's code page)
  { timeout 30 wine reg query "$1" /ve 2>/dev/null || true; } | tr -d '\r' | LC_ALL=C sed -n 's/^ *[^ ].* *REG_SZ *//p'
}
# The keys of the edition installed as $1 (its NAME) in folder $2.
check_edition_keys() {
  local n=$1 folder=$2 progid="$1.Workbook" command
  reg_has "$classes\.xlsx\OpenWithProgids" /v "$progid" || fail "$n: no .xlsx OpenWithProgids value $progid"
  command=$(reg_default "$classes\\$progid\shell\open\command")
  [[ $command == *"\\Programs\\$n\\rodevezore.exe\" --excel \"%1\""* ]] ||
    fail "$n: the Open-with command is '$command', not its own program's"
  [ -n "$(reg_value "HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\\$n" UninstallString)" ] ||
    fail "$n: no Apps entry"
  [ -d "$folder" ] || fail "$n: not installed in $folder"
}
check_edition_keys_gone() {
  local n=$1
  ! reg_has "$classes\.xlsx\OpenWithProgids" /v "$n.Workbook" && ! reg_has "$classes\\$n.Workbook" &&
    ! reg_has "HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\\$n" && ! reg_has "HKCU\Software\\$n" ||
    fail "$n: keys left after its uninstall: $(timeout 30 wine reg query "$classes\.xlsx" /s 2>/dev/null | tr -d '\r' | tr '\n' ' ')"
}
uninstall_edition() { # folder
  timeout 120 wine "$1/uninstall.exe" /S >>"$work/uninstall.log" 2>&1 || fail "the uninstaller in $1 failed or hung"
  wait_for 60 test ! -e "$1/uninstall.exe" || fail "the uninstaller in $1 did not remove itself within 60 s"
  timeout 60 wineserver -w || true
}
check_editions_side_by_side() {
  local other_setup=$1 other_name other_inst
  other_name=$(basename "$other_setup" | sed 's/-[0-9.]*-setup\.exe$//')
  other_inst="$localappdata/Programs/$other_name"
  [ "$other_name" != "$name" ] || fail "RZ_SMOKE_OTHER_SETUP names this edition's installer"
  step "installing the other edition beside it: $(basename "$other_setup") /S"
  timeout 120 wine "$other_setup" /S >"$work/install-other.log" 2>&1 || fail "the other edition's installer failed"
  timeout 60 wineserver -w || true
  check_edition_keys "$name" "$inst"
  check_edition_keys "$other_name" "$other_inst"
  ! reg_has "$classes\Applications\rodevezore.exe" || fail "a key shared by both editions: $classes\Applications\rodevezore.exe"
  uninstall_edition "$inst"
  check_edition_keys_gone "$name"
  check_edition_keys "$other_name" "$other_inst"
  uninstall_edition "$other_inst"
  check_edition_keys_gone "$other_name"
  # Nothing of either is left under .xlsx, which the fresh prefix did not have.
  ! reg_has "$classes\.xlsx" ||
    fail "left after both uninstalls: $(timeout 30 wine reg query "$classes\.xlsx" /s 2>/dev/null | tr -d '\r' | tr '\n' ' ')"
  step "both editions side by side kept keys of their own; each uninstall removed all of its own"
}
if [ -n "${RZ_SMOKE_OTHER_SETUP:-}" ]; then
  check_editions_side_by_side "$RZ_SMOKE_OTHER_SETUP"
else
  step "RZ_SMOKE_OTHER_SETUP not set: the two editions side by side are not checked"
fi

step "passed in $((SECONDS - started)) s"
