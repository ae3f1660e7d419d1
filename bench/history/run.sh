#!/usr/bin/env bash
# bash bench/history/run.sh BUILD_DIR [ENTRIES]: the History window over a store of ENTRIES dictations.
set -euo pipefail
"$1/bench/history/history_bench" "${2:-100000}"
