#!/usr/bin/env bash
# Source this file to get a private test desktop: an Xvfb display and a PulseAudio server whose null sink
# "speaker" is played into by the tests and whose monitor is the default input, i.e. a virtual microphone.
# Both are stopped by corvane_test_env_stop (run-tests.sh calls it on exit). CORVANE_TEST_SCREEN sets the
# screen's size (default 1920x1080x24).

corvane_test_env_start() {
    # PortAudio probes JACK at every start, and JACK's client library opens a metadata database in
    # /dev/shm. A client killed inside that open (a test ended by its time-out) can leave the database
    # locked, and every later start waits on it. With no JACK server running, nothing needs it.
    if ! pgrep -x 'jackd|jackdbus' >/dev/null 2>&1; then
        rm -rf "/dev/shm/jack_db-$(id -u)"
    fi
    CORVANE_TEST_ENV_DIR=$(mktemp -d /tmp/corvane-test-env.XXXXXX)
    export XDG_RUNTIME_DIR="$CORVANE_TEST_ENV_DIR/runtime"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"

    # Xvfb takes a free display number itself and writes it to the file: choosing one here and starting
    # the server after would race with test desktops started beside this one. Without -noreset the server
    # resets whenever its last client leaves, and a client connecting then is refused.
    Xvfb -displayfd 3 -screen 0 "${CORVANE_TEST_SCREEN:-1920x1080x24}" -nolisten tcp -noreset >"$CORVANE_TEST_ENV_DIR/xvfb.log" 2>&1 \
        3>"$CORVANE_TEST_ENV_DIR/display" &
    CORVANE_XVFB_PID=$!
    for _ in $(seq 1 100); do
        [ -s "$CORVANE_TEST_ENV_DIR/display" ] && break
        sleep 0.1
    done
    export DISPLAY=":$(tr -d '[:space:]' <"$CORVANE_TEST_ENV_DIR/display")"
    # Started from a Wayland desktop, the program would deliver to that desktop instead of the test display;
    # the Wayland tests start a compositor of their own.
    unset WAYLAND_DISPLAY XDG_SESSION_TYPE
    # The test desktop has no session bus. Without an address libdbus would fork dbus-launch to make one,
    # and a child forked from a sanitized program whose other threads hold the allocator's lock deadlocks
    # before it can exec, leaving a stuck process behind and its parent waiting on it.
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$CORVANE_TEST_ENV_DIR/no-session-bus"
    for _ in $(seq 1 100); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start" >&2; cat "$CORVANE_TEST_ENV_DIR/xvfb.log" >&2; return 1; }

    pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$CORVANE_TEST_ENV_DIR/pulse.log" \
        -L module-native-protocol-unix -L "module-null-sink sink_name=speaker" -L module-always-sink \
        2>/dev/null || { echo "PulseAudio did not start" >&2; cat "$CORVANE_TEST_ENV_DIR/pulse.log" >&2; return 1; }
    for _ in $(seq 1 100); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    pactl info >/dev/null 2>&1 || { echo "PulseAudio does not answer" >&2; cat "$CORVANE_TEST_ENV_DIR/pulse.log" >&2; return 1; }
    pactl set-default-source speaker.monitor
    pactl set-default-sink speaker
    # A microphone as the sound server lists it, by its description, beside the monitor (which the device
    # chooser leaves out): it hears the same sink, at 48 kHz stereo like most microphones on a desktop.
    pactl load-module module-remap-source master=speaker.monitor source_name=microphone rate=48000 channels=2 \
        "source_properties=\"device.description='Virtual Microphone'\"" >/dev/null ||
        { echo "The virtual microphone source did not load" >&2; cat "$CORVANE_TEST_ENV_DIR/pulse.log" >&2; return 1; }
    # An idle null sink renders in 2-second blocks, so a recording started on its monitor would get its
    # first data only ~2 s later (a real microphone answers at once). A low-latency listener kept on the
    # monitor holds the sink to short blocks, so a recording starts within one block, as on real hardware.
    parec -d speaker.monitor --latency-msec=20 --rate=8000 --channels=1 --format=s16le >/dev/null 2>&1 &
    CORVANE_PULSE_KEEPER_PID=$!
    sleep 2  # until the 2-second block the sink began at start-up is over
    export CORVANE_TEST_SINK=speaker
    # Tests that need the program to see no sound server point it here.
    export CORVANE_TEST_NO_PULSE_SERVER="unix:$CORVANE_TEST_ENV_DIR/no-such-server"
}

corvane_test_env_stop() {
    if [ -n "${CORVANE_PULSE_KEEPER_PID:-}" ]; then
        kill "$CORVANE_PULSE_KEEPER_PID" 2>/dev/null || true
        wait "$CORVANE_PULSE_KEEPER_PID" 2>/dev/null || true
    fi
    if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
        pactl exit >/dev/null 2>&1 || true
    fi
    if [ -n "${CORVANE_XVFB_PID:-}" ]; then
        kill "$CORVANE_XVFB_PID" 2>/dev/null || true
        wait "$CORVANE_XVFB_PID" 2>/dev/null || true
    fi
    [ -n "${CORVANE_TEST_ENV_DIR:-}" ] && rm -rf "$CORVANE_TEST_ENV_DIR"
}
