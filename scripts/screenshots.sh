#!/usr/bin/env bash
# Saves screenshots of the main window and its windows into docs/screenshots/*.png.
# Runs the built program (BUILD_DIR, default build/) in a throwaway working directory with a demo API key,
# on a private Xvfb display with a PulseAudio virtual microphone. Needs xdotool and imagemagick.
# With SMALL=1 the display is 1366x768 with a 40-pixel panel reserved at the top and at the bottom, and each
# shot is the whole screen, so that where the window lies shows too; they go into docs/screenshots/small/.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
out="$here/docs/screenshots"
small="${SMALL:-0}"
if [ "$small" = 1 ]; then
    out="$out/small"
    export CORVANE_TEST_SCREEN=1366x768x24
fi
program="$build/corvane"
[ -x "$program" ] || { echo "No program at $program; build it first." >&2; exit 1; }
mkdir -p "$out"

work="$(mktemp -d /tmp/corvane-shots.XXXXXX)"
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    corvane_test_env_stop
    rm -rf "$work"
}
trap cleanup EXIT

# A private test desktop (Xvfb and a PulseAudio virtual microphone), so the device chooser has devices.
# shellcheck source=scripts/test-env.sh
. "$here/scripts/test-env.sh"
corvane_test_env_start
if [ "$small" = 1 ]; then
    # What a window manager makes of a top panel and a bottom taskbar, 40 pixels each.
    xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 40, 1366, 688"
fi

# The window with this title (a regular expression), waited for up to 30 s (a busy machine starts slowly).
window_id() {
    local id=""
    for _ in $(seq 1 300); do
        id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)"
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    echo "No window titled '$1' appeared" >&2
    cat "$work/app.log" >&2
    return 1
}

# shot FILE TITLE: saves the window titled TITLE as docs/screenshots/FILE.png.
shot() {
    local id
    id="$(window_id "$2")"
    sleep 0.5  # let it paint
    if [ "$small" = 1 ]; then
        # The whole screen, the reserved strips shaded, so that a window reaching into them shows.
        import -window root "$work/screen.png"
        convert "$work/screen.png" -fill 'rgba(255,0,0,0.25)' -draw 'rectangle 0,0 1365,39' \
            -draw 'rectangle 0,728 1365,767' "$out/$1.png"
    else
        import -window "$id" "$out/$1.png"
    fi
    echo "saved ${out#"$here"/}/$1.png"
}

# start_app [VAR=value ...]: starts the program with a fresh data folder and the given settings, so the
# settings of whoever runs this never show.
start_app() {
    stop_app
    rm -rf "$work/cwd" && mkdir -p "$work/cwd"
    (cd "$work/cwd" && exec env OPENAI_API_KEY=sk-demo "$@" "$program" --data-dir "$work/cwd") \
        >"$work/app.log" 2>&1 &
    app_pid=$!
    main="$(window_id '^Corvane by ')"
}

stop_app() {
    if [ -n "$app_pid" ]; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
        app_pid=""
    fi
}

# menu MENU_INDEX ENTRY_INDEX: runs a menu entry from the keyboard (indices from 0; separators do not count).
# A click on the bar's left end opens the first menu, Right moves to the wanted one, Home marks its first
# entry and Down moves on from there.
menu() {
    xdotool mousemove --window "$main" 15 10 click 1
    sleep 0.3
    for _ in $(seq 1 "$1"); do xdotool key Right; done
    xdotool key Home
    for _ in $(seq 1 "$2"); do xdotool key Down; done
    xdotool key Return
}

start_app
shot main-window 'Corvane by '
start_app HIDE_BANNER=true
shot main-window-banner-hidden 'Corvane by '

# Windows opened from the menu bar: FILE MENU_INDEX ENTRY_INDEX TITLE.
if true; then
    while read -r file menu_index entry_index title; do
        start_app
        menu "$menu_index" "$entry_index"
        shot "$file" "^$title\$"
    done <<'SHOTS'
keyboard-shortcuts 4 0 Keyboard Shortcuts Status
adjust-models 1 1 Adjust AI Models
manage-prompts 1 2 Prompt Management
terms-of-use 4 2 Terms of Use
version 4 3 App Version
SHOTS
fi

# The recording indicator while speech plays into the virtual microphone, so its level bar shows.
start_app
espeak-ng -w "$work/speech.wav" "Corvane shows the recording while you speak."
"$program" --data-dir "$work/cwd" --toggle-edit
paplay -d speaker "$work/speech.wav" &
speech_pid=$!
sleep 1.2
shot recording-indicator '^Corvane Recording Indicator$'
wait "$speech_pid" || true
"$program" --data-dir "$work/cwd" --cancel
stop_app
