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
# The build's own lines are its progress; an up-to-date build prints nothing but the check of the source
# globs that runs every time, and that is left out.
NINJA_STATUS="[%f/%t %p] " cmake --build "$BUILD_DIR" --parallel "${JOBS:-$(nproc)}" 2>&1 | {
    announced=no
    while IFS= read -r line; do
        case "$line" in
            *"Re-checking globbed directories"* | "ninja: no work to do.") continue ;;
        esac
        if [ "$announced" = no ]; then
            echo "Building Corvane in $BUILD_DIR (a first build takes several minutes)"
            announced=yes
        fi
        printf '%s\n' "$line"
    done
}
