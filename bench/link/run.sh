#!/usr/bin/env bash
# bash bench/run.sh link — inside the test desktop. About 13 minutes: each take is played in real time.
# A goal missed is reported in the table (exit status 1), not taken for a failure of the run.
set -e
"$1/bench/link/bench_link" "$1/corvane" 10 60 300 || [ $? -eq 1 ]
