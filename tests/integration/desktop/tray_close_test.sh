#!/usr/bin/env bash
# Starts the program on the test desktop with a tray host running, starts a recording with the command line,
# so the tray icon and the recording indicator are both up, and closes the main window: the program must
# still end, with status 0, and keep the recording.
#   tray_close_test.sh PROGRAM CLOSE_WINDOW
set -euo pipefail
program=$(readlink -f "$1")
close_window=$(readlink -f "$2")
title_pattern='^Corvane by corvane\.example \(Speech to Copy Edited Text\)$'

home=$(mktemp -d /tmp/corvane-tray.XXXXXX)
pid=""
tray=""
cleanup() {
    if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
    if [ -n "$tray" ]; then kill "$tray" 2>/dev/null || true; wait "$tray" 2>/dev/null || true; fi
    rm -rf "$home"
}
trap cleanup EXIT
# shellcheck source=program_output.sh
source "$(dirname "$0")/program_output.sh"
corvane() {
    env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u CORVANE_DATA_DIR HOME="$home" OPENAI_API_KEY=sk-tray-test \
        OPENAI_BASE_URL=http://127.0.0.1:9/v1 "$program" "$@"
}

trayer --edge top --align right --widthtype pixel --width 120 --height 32 >/dev/null 2>&1 &
tray=$!
timeout 10 xdotool search --sync --classname '^trayer$' >/dev/null || fail "the tray host did not come up"

cd "$home"
corvane >"$home/out" 2>"$home/err" &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name "$title_pattern" | head -n 1) ||
    fail "no main window within 30 s"
sleep 1

corvane --toggle-edit || fail "the running program did not take --toggle-edit"
wait_for_line "Starting Recording" || fail "--toggle-edit started no recording"
timeout 10 xdotool search --sync --onlyvisible --name '^Corvane Recording Indicator$' >/dev/null ||
    fail "no recording indicator"
sleep 1

"$close_window" "$window"
status=0
for _ in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "still running 15 s after its window was closed"
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after the window was closed"
[ -s "$home/.local/state/corvane/temp_recording.wav" ] || fail "the recording under way was not kept"
echo "tray host up, recording shown, window closed: ended with status 0 and kept the recording"
