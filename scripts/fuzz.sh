#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/) with clang in their own tree and runs each for a bounded time.
#   bash scripts/fuzz.sh                      every target for FUZZ_SECONDS (default 30) each
#   FUZZ_SECONDS=3600 bash scripts/fuzz.sh prompt_store settings_rewrite    the named targets, an hour each
#   FUZZ_BUILD_DIR  build directory (default build-fuzz); new inputs collect in its corpus/<target>/, so a
#                   later run goes on where the last one stopped
# A crash, a hang (an input taking over FUZZ_TIMEOUT seconds, default 10) or a broken property fails the
# script; the reproducer's path and its bytes (base64) are printed. Replay one with
#   build-fuzz/tests/fuzz/<target> <file>
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
bash scripts/setup.sh --tests
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-30}
TIMEOUT=${FUZZ_TIMEOUT:-10}

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCORVANE_FUZZ=ON -DCORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "${JOBS:-$(nproc)}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    mapfile -t targets <"$BUILD_DIR/fuzz-targets.txt"
fi

# Leaks are not hunted here: Qt keeps process-lifetime allocations. A caller's options come last and win.
export ASAN_OPTIONS="detect_leaks=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# The targets' scratch files go here (in memory where the system offers it) and go away with the run.
CORVANE_FUZZ_SCRATCH=$(mktemp -d /dev/shm/corvane-fuzz-run.XXXXXX 2>/dev/null || mktemp -d)
export CORVANE_FUZZ_SCRATCH
trap 'rm -rf "$CORVANE_FUZZ_SCRATCH"' EXIT

failed=()
for target in "${targets[@]}"; do
    binary="$BUILD_DIR/tests/fuzz/$target"
    [ -x "$binary" ] || { echo "no fuzz target $target" >&2; exit 2; }
    corpus="$BUILD_DIR/corpus/$target"
    artifacts="$BUILD_DIR/artifacts/$target"
    log="$BUILD_DIR/logs/$target.log"
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    rm -f "$artifacts"/*
    seeds=()
    [ -d "tests/fuzz/corpus/$target" ] && seeds=("tests/fuzz/corpus/$target")
    status=0
    # Inputs up to 1 MB, so deep nesting and size faults are within reach. The outer time-out bounds a run
    # whose seeds alone take too long.
    timeout -s KILL $((SECONDS_EACH + 120)) "$binary" -max_len=1048576 -max_total_time="$SECONDS_EACH" \
        -timeout="$TIMEOUT" -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    if [ "$status" -eq 0 ]; then
        echo "fuzz $target: ${SECONDS_EACH} s, ${runs:-?} inputs, nothing found"
        continue
    fi
    failed+=("$target")
    echo "fuzz $target: FAILED (exit $status); the end of $log:"
    tail -n 60 "$log"
    for file in "$artifacts"/*; do
        [ -f "$file" ] || continue
        bytes=$(stat -c %s "$file")
        echo "reproducer $file ($bytes bytes), base64:"
        if [ "$bytes" -le 65536 ]; then
            base64 -w 100 "$file"
        else
            head -c 4096 "$file" | base64 -w 100
            echo "... (first 4096 bytes only)"
        fi
    done
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzzing found faults in: ${failed[*]}"
    exit 1
fi
