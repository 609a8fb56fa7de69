#!/usr/bin/env bash
# Japanese input end to end: fcitx5 with Mozc in a D-Bus session of its own on
# a virtual X server; romaji typed into the answer box and F1 pressed while the
# text is still being composed. The progress log must show both answers judged
# correct: ねこ (kana, still in composition) and 猫 (converted with Space,
# conversion still open).
#   fcitx_mozc_answer.sh PROGRAM MAKE_DECK
# Exits 77 (skipped) when fcitx5, Mozc, the Qt 6 front end or xdotool is missing.
# RZ_SHOTS_DIR, when set, receives a screenshot of the window after F1.
set -euo pipefail
program=$1 make_deck=$2

for tool in fcitx5 fcitx5-remote xdotool dbus-run-session Xvfb; do
  command -v "$tool" >/dev/null || { echo "skip: $tool missing"; exit 77; }
done
ls /usr/lib/*/fcitx5/*mozc*.so >/dev/null 2>&1 || { echo "skip: fcitx5-mozc missing"; exit 77; }
ls /usr/lib/*/qt6/plugins/platforminputcontexts/libfcitx5platforminputcontextplugin.so \
  >/dev/null 2>&1 || { echo "skip: fcitx5-frontend-qt6 missing"; exit 77; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # A helper the session activated (an input-method bus) may still be writing
  # its files under the home here for a moment: the removal is tried again,
  # and a folder left in the temporary directory never fails the test.
  for _ in 1 2 3 4 5; do
    rm -rf "$work" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "note: could not remove $work" >&2
  return 0
}
trap cleanup EXIT

# The program directory: the program, its deck, its records.
mkdir -p "$work/prog" "$work/deck" "$work/home/.config/fcitx5" "$work/run" "$work/shots"
chmod 700 "$work/run"
cp "$program" "$work/prog/rodevezore"
printf '動物\tanimals.tsv\n' >"$work/deck/sheets.txt"
{
  printf '番号\t問題\t解答\n'
  printf 'Q001\t「ねこ」をひらがなで\tねこ\n'
  printf 'Q002\t「ねこ」を漢字で\t猫\n'
} >"$work/deck/animals.tsv"
"$make_deck" "$work/deck/sheets.txt" "$work/prog/RodevEzore.xlsx"

# fcitx5: Mozc as the group's input method, every new input context active.
cat >"$work/home/.config/fcitx5/profile" <<'EOF'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=mozc

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=mozc
Layout=

[GroupOrder]
0=Default
EOF
cat >"$work/home/.config/fcitx5/config" <<'EOF'
[Behavior]
ActiveByDefault=True
ShareInputState=No
EOF

# The Mozc server refuses to run as root: then everything from here on runs as
# nobody, in a work directory handed over to it.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$work"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi

# A virtual X server of our own (the caller's display, if any, is not used).
exec 3>"$work/display"
"${as_user[@]}" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
display=:$(head -n 1 "$work/display")

cat >"$work/session.sh" <<'EOF'
#!/usr/bin/env bash
# Runs inside the private D-Bus session.
set -euo pipefail
work=$1
fcitx5 >"$work/fcitx5.log" 2>&1 &
fcitx=$!
trap 'kill $app $fcitx 2>/dev/null || true' EXIT
app=
# Up once it owns its bus name (asking fcitx5-remote would start a second one).
up=
for _ in $(seq 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.fcitx.Fcitx5 2>/dev/null | grep -q 'boolean true'; then
    up=1
    break
  fi
  sleep 0.1
done
[ -n "$up" ] || { echo "fcitx5 did not come up"; exit 1; }

QT_IM_MODULE=fcitx "$work/prog/rodevezore" >"$work/app.log" 2>&1 &
app=$!
win=$(xdotool search --sync --onlyvisible --name '暗記カード' | head -n 1)
xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
sleep 1.5  # the input context reaches fcitx5 over D-Bus after the focus change

shot() { if [ -n "${RZ_SHOTS_DIR:-}" ]; then import -window root "$work/shots/$1" || true; fi; }

judged() { [ -f "$work/prog/logs/動物.log" ] && grep -q $'\t'"$1"$'\t' "$work/prog/logs/動物.log"; }
# F1 is judged asynchronously (the key comes back through the event loop).
wait_judged() {
  for _ in $(seq 50); do judged "$1" && return 0; sleep 0.1; done
  echo "F1 while composing did not judge $1"
  return 1
}

# Card 1: kana still being composed when F1 is pressed.
xdotool type --delay 120 neko
sleep 0.8
shot ime-composing.png
xdotool key F1
wait_judged Q001
sleep 0.3
shot ime-judged-kana.png

# Card 2: kanji, the conversion to 猫 still open when F1 is pressed.
xdotool key F8
sleep 1
xdotool type --delay 120 neko
sleep 0.5
xdotool key space
sleep 0.8
shot ime-converting.png
xdotool key F1
wait_judged Q002
sleep 0.3
shot ime-judged-kanji.png
EOF
chmod +x "$work/session.sh"

export DISPLAY=$display HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
export XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_RUNTIME_DIR=$work/run
# fcitx5 composes nothing for a program in the C locale, which a bare root
# shell (a fresh machine, a chroot) may give: a UTF-8 locale of its own.
export LC_ALL=C.UTF-8
unset QT_IM_MODULE XMODIFIERS GTK_IM_MODULE
timeout 120 "${as_user[@]}" dbus-run-session -- "$work/session.sh" "$work" || {
  echo "session failed"
  cat "$work/fcitx5.log" "$work/app.log" 2>/dev/null || true
  exit 1
}

if [ -n "${RZ_SHOTS_DIR:-}" ]; then cp "$work"/shots/*.png "$RZ_SHOTS_DIR"/ 2>/dev/null || true; fi
log=$work/prog/logs/動物.log
[ -f "$log" ] || { echo "FAIL: no progress log written"; cat "$work/app.log"; exit 1; }
cat "$log"
grep -q $'\tQ001\tOK\t' "$log" || { echo "FAIL: composed ねこ was not judged correct"; exit 1; }
grep -q $'\tQ002\tOK\t' "$log" || { echo "FAIL: converted 猫 was not judged correct"; exit 1; }
echo "Japanese input judged: OK"
