#!/usr/bin/env bash
# Instructions per step of each core controller, counted by callgrind (exact and repeatable where
# times are not): each case runs twice, with STEPS and 2 * STEPS steps, and the difference of the
# two counts over STEPS is one step's. Built like the benchmarks (the bench preset, Release with
# link-time optimisation) unless a build directory holding bench/ovik_step_instructions is given.
#   bash bench/step_instructions.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
steps=20000
build=${1:-}
if [[ -z $build ]]; then
  build=build/bench
  cmake --preset bench -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
  cmake --build "$build" -j 2 --target ovik_step_instructions >/dev/null
fi
program=$build/bench/ovik_step_instructions

instructions() {
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$program" "$@" >/dev/null 2>&1
  awk '/^summary:/ {print $2}' "$out"
  rm -f "$out"
}

printf '%-10s %4s %12s\n' form dim 'instr/step'
for case in "cfdl 1" "pfdl 1" "ffdl 1" "mimo-cfdl 2" "mimo-pfdl 2" "mimo-ffdl 2" "mimo-cfdl 8" "mimo-pfdl 8" "mimo-ffdl 8"; do
  read -r form dim <<<"$case"
  once=$(instructions "$form" "$dim" "$steps")
  twice=$(instructions "$form" "$dim" $((2 * steps)))
  awk -v form="$form" -v dim="$dim" -v once="$once" -v twice="$twice" -v steps="$steps" \
    'BEGIN { printf "%-10s %4s %12.1f\n", form, dim, (twice - once) / steps }'
done
