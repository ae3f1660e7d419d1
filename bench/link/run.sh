#!/usr/bin/env bash
# bash bench/run.sh link — inside the test desktop. Each take is played in real time: the file path's takes
# take about 13 minutes, the live path's as long, word -> screen about 3. LINK_RUNS names the parts to run
# ("file live words" unless set). A goal missed is reported (exit status 1), not taken for a failure of the run.
set -e
for part in ${LINK_RUNS:-file live words}; do
    case "$part" in
        file) "$1/bench/link/bench_link" "$1/corvane" 10 60 300 || [ $? -eq 1 ] ;;
        live) "$1/bench/link/bench_link" "$1/corvane" 10 60 300 --live || [ $? -eq 1 ] ;;
        words) "$1/bench/link/bench_live_words" 60 || [ $? -eq 1 ] ;;
        *)
            echo "unknown part of the link benchmark: $part" >&2
            exit 2
            ;;
    esac
done
