#!/bin/sh
# Runs a command with a window manager (openbox) on the X server of $DISPLAY,
# so that windows get frames as on a desktop. The command's status is returned.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1
"$@"
status=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit "$status"
