#!/usr/bin/env bash
# Runs a test program on a display of its own: 1366 x 768, its work area (what a window manager reads from
# the panels' reserved strips) leaving out a 40-pixel panel at the top and another at the bottom.
set -u
dir=$(mktemp -d /tmp/corvane-panels.XXXXXX)
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 3>"$dir/display" &
xvfb=$!
stop() {
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
}
trap stop EXIT
trap 'exit 1' INT TERM
for _ in $(seq 1 100); do
    [ -s "$dir/display" ] && break
    sleep 0.1
done
export DISPLAY=":$(tr -d '[:space:]' <"$dir/display")"
for _ in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 40, 1366, 688" || exit 1
"$@"
