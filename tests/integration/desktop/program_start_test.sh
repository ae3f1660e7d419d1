#!/usr/bin/env bash
# Starts the program as a new user would, on the test desktop: from a fresh home folder, with the API key in
# the environment. Checks that its window appears with the class its desktop entry names, that a recording
# started and cancelled with the global chords leaves no ALSA or JACK chatter on standard error, and that
# closing the window ends the program with status 0.
#   program_start_test.sh PROGRAM CLOSE_WINDOW DESKTOP_FILE
set -euo pipefail
program=$(readlink -f "$1")
close_window=$(readlink -f "$2")
desktop_file=$(readlink -f "$3")
title_pattern='^Corvane by corvane\.example \(Speech to Copy Edited Text\)$'

home=$(mktemp -d /tmp/corvane-start.XXXXXX)
pid=""
cleanup() {
    if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
    rm -rf "$home"
}
trap cleanup EXIT
# shellcheck source=program_output.sh
source "$(dirname "$0")/program_output.sh"

cd "$home"
env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u CORVANE_DATA_DIR HOME="$home" OPENAI_API_KEY=sk-start-test \
    "$program" >"$home/out" 2>"$home/err" &
pid=$!

window=$(timeout 30 xdotool search --sync --onlyvisible --name "$title_pattern" | head -n 1) ||
    fail "no main window within 30 s"
echo "main window $window"

wm_class=$(xprop -id "$window" WM_CLASS)
startup_wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop_file")
[ -n "$startup_wm_class" ] || fail "$desktop_file names no StartupWMClass"
[[ "$wm_class" == *", \"$startup_wm_class\"" ]] ||
    fail "window class ($wm_class) is not the desktop entry's StartupWMClass ($startup_wm_class)"

# The chords are taken once the window is up.
sleep 1
xdotool key super+j
wait_for_line "Starting Recording" || fail "Win+J started no recording"
sleep 1
xdotool key super+x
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

if grep -iE 'alsa|jack' "$home/err" >/dev/null; then
    fail "sound-library messages on standard error"
fi
echo "started, recorded, closed with status 0; standard error has no ALSA or JACK lines"
