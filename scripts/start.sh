#!/usr/bin/env bash
# Sets everything up, builds, and starts Corvane. Settings and recordings go under the current directory.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
BUILD_DIR="$here/build" bash "$here/scripts/build.sh" -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF
exec "$here/build/corvane"
