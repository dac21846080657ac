#!/usr/bin/env bash
# Coverage-guided fuzzing of the YAML parameter-file reader with libFuzzer.
#   tools/fuzz_yaml.sh [SECONDS]     default 60; a longer hunt: tools/fuzz_yaml.sh 3600
# The seed corpus in tests/fuzz/corpus is copied first, so the repository's corpus stays as
# it is; a crash leaves its input as crash-* in build/fuzz/findings and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
version=
for v in 16 17 18 19 20; do command -v "clang++-$v" >/dev/null 2>&1 && version=$v && break; done
[[ -n $version ]] || { echo "fuzz_yaml: clang 16 or later is needed (scripts/setup.sh --test installs it)"; exit 2; }
CC=clang-$version CXX=clang++-$version cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
work=build/fuzz/corpus
findings=build/fuzz/findings
rm -rf "$work" && mkdir -p "$work" "$findings"
cp tests/fuzz/corpus/* "$work"/
build/fuzz/tests/fuzz/yaml_fuzz -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$work" 2>&1 | grep -E 'Done|stat::number_of_executed_units|ERROR|SUMMARY|crash-' || true
if compgen -G "$findings/*-*" >/dev/null; then
  echo "fuzzer found a failing input in $findings"
  exit 1
fi
