#!/usr/bin/env bash
# The benchmarks in one command: builds the extension, the call floor and the C++ core benchmark
# (Release, in build/bench), runs the core benchmark briefly, then the Python benchmark.
# Arguments go to the Python benchmark: --quick for a smoke run (of every benchmark), --json FILE
# for the figures.
#   bash bench/run.sh [--quick] [--rounds N] [--json FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
py=${PYTHON:-.venv/bin/python}
build=build/bench
quick=0
for arg in "$@"; do [[ $arg == --quick ]] && quick=1; done

# Built like the wheel: Release with link-time optimisation.
cmake --preset bench -DPython_EXECUTABLE="$PWD/$py" >/dev/null
cmake --build "$build" -j 2 >/dev/null

echo "=== C++ core, time per step"
if ((quick)); then min_time=0.01; else min_time=0.2; fi
"$build/bench/ovik_core_bench" --benchmark_min_time="$min_time"

echo
echo "=== Python, time per call"
PYTHONPATH="$PWD/$build/python:$PWD/$build/bench:$PWD/tests" "$py" bench/run.py "$@"

echo
echo "=== ovik.sim: simulate against a hand-written loop, lockstep runs, the tuner"
# The exhaustive search behind the tuner's figures takes many minutes: run bench/sim_bench.py for it.
if ((quick)); then sim_args=(--quick); else sim_args=(--no-exhaustive); fi
PYTHONPATH="$PWD/$build/python" "$py" bench/sim_bench.py "${sim_args[@]}"

echo
echo "=== ovik.sim: the tuner's closed loop in C++ against the plant model in Python"
if ((quick)); then quick_args=(--quick); else quick_args=(); fi
PYTHONPATH="$PWD/$build/python:$PWD/bench" "$py" bench/fast_loop_bench.py "${quick_args[@]}"

echo
echo "=== ovik.sim: from a step test to a tuned controller (identify + tune)"
PYTHONPATH="$PWD/$build/python:$PWD/bench" "$py" bench/identify_bench.py "${quick_args[@]}"

echo
echo "=== ovik.sim: scores on fresh noise, large logs"
PYTHONPATH="$PWD/$build/python:$PWD/bench" "$py" bench/trust_bench.py "${quick_args[@]}"
