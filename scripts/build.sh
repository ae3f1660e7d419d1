#!/usr/bin/env bash
# Configures and builds Corvane in build/ (or $BUILD_DIR). Extra arguments go to CMake's configure step.
# Shows the build's progress when there is something to build, and nothing when it is up to date.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
mkdir -p "$BUILD_DIR"
log="$BUILD_DIR/configure.log"
[ -f "$BUILD_DIR/build.ninja" ] || echo "Configuring the build in $BUILD_DIR"
if ! cmake -S . -B "$BUILD_DIR" -G Ninja "$@" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
steps=$(ninja -C "$BUILD_DIR" -n | grep -c '^\[' || true)
[ "$steps" -eq 0 ] && exit 0
echo "Building Corvane in $BUILD_DIR: $steps steps (a first build takes several minutes)"
NINJA_STATUS="[%f/%t %p] " cmake --build "$BUILD_DIR" --parallel "${JOBS:-$(nproc)}"
