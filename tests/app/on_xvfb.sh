#!/usr/bin/env bash
# Runs a test program on an X server of its own (Xvfb, on a free display)
# with a window manager (openbox), so that windows are mapped, activated and
# painted as on a desktop:  on_xvfb.sh PROGRAM [ARGS...]
set -u
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=:$(head -1 "$work/display")
rm -rf "$work"
if [ "$display" = ":" ]; then echo "Xvfb did not start" >&2; kill "$xvfb" 2>/dev/null; exit 1; fi
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
sleep 0.5
DISPLAY=$display QT_QPA_PLATFORM=xcb "$@"
status=$?
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
exit $status
