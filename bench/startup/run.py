#!/usr/bin/env python3
"""Start-up benchmark: exec -> main window mapped, Corvane against a bare Qt main window, interleaved runs.

Run inside the test environment (DISPLAY and a sound server), e.g. bash bench/run.sh startup.
Usage: run.py BUILD_DIR [RUNS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
probes = {
    "bare": os.path.join(build, "bench/startup/bench_startup_bare"),
    "corvane": os.path.join(build, "bench/startup/bench_startup_corvane"),
}
env = dict(os.environ, OPENAI_API_KEY="sk-bench")
results = {name: [] for name in probes}
with tempfile.TemporaryDirectory() as work:
    for _ in range(runs + 2):
        for name, exe in probes.items():
            start = time.time_ns()
            out = subprocess.run([exe], cwd=work, env=env, capture_output=True, text=True, timeout=30)
            line = next((l for l in out.stdout.splitlines() if l.startswith("mapped ")), None)
            if line is None:
                sys.exit(f"{name} did not report a mapped window:\n{out.stdout}\n{out.stderr}")
            results[name].append((int(line.split()[1]) - start) / 1e6)
# The first two rounds warm the file cache.
for name in results:
    results[name] = results[name][2:]
bare = statistics.median(results["bare"])
corvane = statistics.median(results["corvane"])
print(f"runs: {runs}")
for name, values in results.items():
    print(f"{name:8s} median {statistics.median(values):7.1f} ms   min {min(values):7.1f} ms   max {max(values):7.1f} ms")
print(f"ratio corvane/bare: {corvane / bare:.2f} (goal <= 1.5)")
