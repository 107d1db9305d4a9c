#!/usr/bin/env bash
# Takes docs/screenshot.png: the main window under Xvfb after a finished
# download from the sample share. Needs a build in build/.
#
# The pictures in docs/ were taken during a run, with a filter, made larger
# so that the Size column shows:
#   QUENNET_SCREENSHOT_FILTER=png QUENNET_SCREENSHOT_RATE=150000 QUENNET_SCREENSHOT_WAIT=3 \
#     QUENNET_SCREENSHOT_SIZE=780x520 [QUENNET_SCREENSHOT_LANG=de QUENNET_SCREENSHOT_LOCALE=de_DE.UTF-8] \
#     bash scripts/screenshot.sh docs/screenshot[-de].png
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
display=:${QUENNET_SCREENSHOT_DISPLAY:-97}
work=$(mktemp -d)
cleanup() { kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"; }
pids=()
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
build/tools/quennet-share-server --root res/sample-share --port 0 --rate "${QUENNET_SCREENSHOT_RATE:-2000000}" >"$work/server.txt" & pids+=($!)
for _ in $(seq 50); do grep -q '^resid: ' "$work/server.txt" && break; sleep 0.1; done
base=$(sed -n 's/^base address: //p' "$work/server.txt")
folder="$base/redir?resid=$(sed -n 's/^resid: //p' "$work/server.txt")"
mkdir -p "$work/home/Downloads"
# QUENNET_SCREENSHOT_LANG=de (or zh_CN) shows the window in that language,
# QUENNET_SCREENSHOT_LOCALE (de_DE.UTF-8, zh_CN.UTF-8) its numbers and Qt's
# own texts; QUENNET_SCREENSHOT_RATE (bytes/s per transfer) and
# QUENNET_SCREENSHOT_WAIT (seconds after Start) catch a download while it
# runs; QUENNET_SCREENSHOT_FILTER is typed into the filter edit before
# Select All; QUENNET_SCREENSHOT_SIZE (WxH) resizes the window after Start.
[ -n "${QUENNET_SCREENSHOT_LANG:-}" ] && cp "res/lang/$QUENNET_SCREENSHOT_LANG/Language.xml" "$work/"
(cd "$work" && HOME="$work/home" DISPLAY=$display XDG_RUNTIME_DIR="$work" LANG="${QUENNET_SCREENSHOT_LOCALE:-C.UTF-8}" \
  "$OLDPWD/build/app/quennet" --service "$base" --resid "$folder" >/dev/null 2>&1) & pids+=($!)

export DISPLAY=$display
for _ in $(seq 100); do win=$(xdotool search --onlyvisible --name '^Quennet' 2>/dev/null | head -1 || true); [ -n "$win" ] && break; sleep 0.1; done
[ -n "${win:-}" ] || { echo "the window did not open" >&2; exit 1; }
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$win")"
# Clicks the centre of a control given in dialog units (x, y, w, h); the
# window opens at its smallest, the template (403 x 283) and the status line.
click() { xdotool mousemove --window "$win" $(( ($1 + $3 / 2) * WIDTH / 403 )) $(( ($2 + $4 / 2) * HEIGHT / 294 )) click 1; }
click 288 9 50 14;   sleep 1.5   # Get File List
if [ -n "${QUENNET_SCREENSHOT_FILTER:-}" ]; then
  click 7 29 60 12; xdotool type --delay 50 "$QUENNET_SCREENSHOT_FILTER"; sleep 0.3  # the filter edit
fi
click 33 250 8 9;    sleep 0.3   # Select All (its text stands at the right: short translations)
click 287 261 50 14  # Start
if [ -n "${QUENNET_SCREENSHOT_SIZE:-}" ]; then
  xdotool windowsize "$win" "${QUENNET_SCREENSHOT_SIZE%x*}" "${QUENNET_SCREENSHOT_SIZE#*x}"
fi
sleep "${QUENNET_SCREENSHOT_WAIT:-4}"  # then let the transfers run or finish
xdotool mousemove --window "$win" 0 0
mkdir -p "$(dirname "$out")"
xwd -silent -id "$win" | convert xwd:- "$out"
echo "wrote $out"
