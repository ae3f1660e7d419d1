#!/usr/bin/env bash
# The program started with no sound server, so PortAudio lists no input device: its window shows first,
# then the "No Input Devices" box; once that is answered the program ends with status 1.
#   no_input_device_test.sh PROGRAM CLOSE_WINDOW
set -euo pipefail
program=$(readlink -f "$1")
close_window=$(readlink -f "$2")

home=$(mktemp -d /tmp/corvane-nodevice.XXXXXX)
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
    PULSE_SERVER="unix:$home/no-such-server" "$program" >"$home/out" 2>"$home/err" &
pid=$!

timeout 30 xdotool search --sync --onlyvisible --name '^Corvane by corvane\.example' >/dev/null ||
    fail "no main window within 30 s"
box=$(timeout 30 xdotool search --sync --onlyvisible --name '^No Input Devices$' | head -n 1) ||
    fail "no \"No Input Devices\" box within 30 s"
"$close_window" "$box"
for _ in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "still running 15 s after the box was answered"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
echo "window, then the \"No Input Devices\" box; exit status 1"
