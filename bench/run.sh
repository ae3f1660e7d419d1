#!/usr/bin/env bash
# Runs one benchmark (or all) inside a private test desktop (Xvfb + PulseAudio virtual microphone).
#   bash bench/run.sh [NAME]     NAME: a directory under bench/ with a run.py or run.sh
# Builds a release tree in build-bench/ first.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh" --tests
BUILD_DIR="$here/build-bench" bash "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release >/dev/null
# shellcheck source=scripts/test-env.sh
. "$here/scripts/test-env.sh"
trap corvane_test_env_stop EXIT
corvane_test_env_start
for dir in "$here"/bench/*/; do
    name=$(basename "$dir")
    [ -n "${1:-}" ] && [ "$1" != "$name" ] && continue
    echo "== $name"
    if [ -x "$dir/run.py" ]; then
        python3 "$dir/run.py" "$here/build-bench"
    elif [ -f "$dir/run.sh" ]; then
        bash "$dir/run.sh" "$here/build-bench"
    fi
done
