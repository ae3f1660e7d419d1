#!/usr/bin/env python3
"""Start-up benchmark: exec -> main window mapped, Corvane against a bare Qt main window, interleaved runs.

Both are the programs as built (build/corvane and a plain QApplication + QMainWindow linked with Qt only),
timed by the same outside X client (startup_watch) to the same event, the X server's map of the window.
A second floor, "text" (the bare window showing a line in each font of the first frame), runs in the same
rounds for reference: the goal stays against the bare window.
Run inside the test environment (DISPLAY and a sound server), e.g. bash bench/run.sh startup.
Usage: run.py BUILD_DIR [RUNS] [NAME=PROGRAM ...]
Each NAME=PROGRAM (for example old=/tmp/old-build/corvane, another build of Corvane) runs in the same rounds.
"""
import os
import statistics
import subprocess
import sys
import tempfile

build = os.path.abspath(sys.argv[1])
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
watch = os.path.join(build, "bench/startup/bench_startup_watch")
programs = {
    "bare": ("bare", os.path.join(build, "bench/startup/bench_startup_bare")),
    "text": ("bare text", os.path.join(build, "bench/startup/bench_startup_text")),
    "corvane": ("Corvane by corvane.example (Speech to Copy Edited Text)", os.path.join(build, "corvane")),
}
for extra in sys.argv[3:]:
    name, _, exe = extra.partition("=")
    programs[name] = (programs["corvane"][0], os.path.abspath(exe))
results = {name: [] for name in programs}
with tempfile.TemporaryDirectory() as homes:
    # A fresh home for each program, as a new user has: no settings but the key in the environment. Each
    # its own, so that builds of different ages never meet in one data folder.
    envs = {}
    for name in programs:
        home = os.path.join(homes, name)
        os.mkdir(home)
        env = dict(os.environ, HOME=home, OPENAI_API_KEY="sk-bench")
        for key in ("XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "CORVANE_DATA_DIR"):
            env.pop(key, None)
        envs[name] = env
    for _ in range(runs + 2):
        for name, (title, exe) in programs.items():
            env = envs[name]
            out = subprocess.run([watch, title, exe], cwd=env["HOME"], env=env, capture_output=True, text=True,
                                 timeout=60)
            lines = dict(l.split(" ", 1) for l in out.stdout.splitlines() if " " in l)
            if out.returncode != 0 or "mapped" not in lines:
                sys.exit(f"{name} did not map its window:\n{out.stdout}\n{out.stderr}")
            if lines.get("exit") != "0":
                sys.exit(f"{name} did not end with status 0 when its window was closed:\n{out.stdout}\n{out.stderr}")
            results[name].append(float(lines["mapped"]))
# The first two rounds warm the file cache.
for name in results:
    results[name] = results[name][2:]
bare = statistics.median(results["bare"])
corvane = statistics.median(results["corvane"])
print(f"runs: {runs}")
for name, values in results.items():
    print(f"{name:8s} median {statistics.median(values):7.1f} ms   min {min(values):7.1f} ms   max {max(values):7.1f} ms")
for name in results:
    if name not in ("bare", "corvane"):
        print(f"ratio {name}/bare: {statistics.median(results[name]) / bare:.2f}")
print(f"ratio corvane/text: {corvane / statistics.median(results['text']):.2f}")
print(f"ratio corvane/bare: {corvane / bare:.2f} (goal <= 1.5)")
