#!/usr/bin/env bash
# A logout or a service manager's stop sends SIGTERM; an interrupt from the terminal SIGINT, a closed
# terminal SIGHUP. Each is taken as a close of the window: with a recording under way, the program ends
# with status 0 and keeps the take, as closing the window does.
#   termination_signal_test.sh PROGRAM
set -euo pipefail
program=$(readlink -f "$1")
title_pattern='^Corvane by corvane\.example \(Speech to Copy Edited Text\)$'

home=$(mktemp -d /tmp/corvane-signal.XXXXXX)
pid=""
cleanup() {
    if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
    rm -rf "$home"
}
trap cleanup EXIT
# shellcheck source=program_output.sh
source "$(dirname "$0")/program_output.sh"
environment=(env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u CORVANE_DATA_DIR HOME="$home"
    OPENAI_API_KEY=sk-signal-test OPENAI_BASE_URL=http://127.0.0.1:9/v1)
corvane() {
    "${environment[@]}" "$program" "$@"
}
cd "$home"

for signal in TERM INT HUP; do
    take="$home/.local/state/corvane/temp_recording.wav"
    rm -f "$take"
    # Started directly, not through a function: $! is then the program itself (env execs it), which the
    # signal must reach.
    "${environment[@]}" "$program" >"$home/out" 2>"$home/err" &
    pid=$!
    timeout 30 xdotool search --sync --onlyvisible --name "$title_pattern" >/dev/null ||
        fail "SIG$signal: no main window within 30 s"
    corvane --toggle-edit || fail "SIG$signal: the running program did not take --toggle-edit"
    wait_for_line "Starting Recording" || fail "SIG$signal: --toggle-edit started no recording"
    sleep 1

    kill "-$signal" "$pid"
    for _ in $(seq 1 150); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "SIG$signal: still running 15 s after the signal"
    status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "SIG$signal: exit status $status"
    # More than the 44-byte header: the second of audio taken before the signal is in it.
    size=$(stat -c %s "$take" 2>/dev/null || echo 0)
    [ "$size" -gt 1000 ] || fail "SIG$signal: the recording under way was not kept ($size bytes)"
    echo "SIG$signal while recording: ended with status 0 and kept the take ($size bytes)"
done
