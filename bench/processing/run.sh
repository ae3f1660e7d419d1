#!/usr/bin/env bash
# bash bench/run.sh processing — inside the test desktop.
set -e
"$1/bench/processing/bench_processing" 10 5
"$1/bench/processing/bench_processing" long 3
