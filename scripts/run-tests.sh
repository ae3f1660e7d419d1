#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite on a private Xvfb display and PulseAudio server.
#   BUILD_DIR   build directory (default build)
#   CMAKE_ARGS  extra configure arguments (e.g. "-DCORVANE_WERROR=ON -DCORVANE_SANITIZE=ON")
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh" --tests
BUILD_DIR=${BUILD_DIR:-$here/build}
# shellcheck disable=SC2086
BUILD_DIR="$BUILD_DIR" bash "$here/scripts/build.sh" ${CMAKE_ARGS:-}

# shellcheck source=scripts/test-env.sh
. "$here/scripts/test-env.sh"
trap corvane_test_env_stop EXIT
corvane_test_env_start
cd "$BUILD_DIR"
ctest --output-on-failure --timeout 300 ${CTEST_ARGS:-}
