#!/usr/bin/env bash
# bash bench/run.sh processing — inside the test desktop.
exec "$1/bench/processing/bench_processing" 10 5
