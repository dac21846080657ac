#!/usr/bin/env bash
# Sets up (scripts/setup.sh --test) and runs the tests, stage by stage.
#   scripts/test.sh                     every stage: side by side where the machine has the cores
#   scripts/test.sh STAGE...            the stages named, e.g. scripts/test.sh python cpp
#   scripts/test.sh --no-setup STAGE... with .venv and dist/ as they are (a quicker re-run)
#   scripts/test.sh --jobs N ...        N stages at a time (default: one per core)
#   scripts/test.sh --list              the stages and what each checks (--help: this, then them)
# Each stage's output is kept together and in build/test-logs/STAGE.log; a table at the end says
# which stages failed, with each one's last line. Any failed stage fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stages.sh

# Every stage, in the order of a full run: its name, then what it checks. stage_NAME runs it.
# Each writes to build directories of its own, so any may run beside any other.
stage_table=(
  cpp "C++ core tests"
  cpp-asan "C++ core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  cpp-package "C++ package: fresh install, examples through find_package, pkg-config, add_subdirectory and FetchContent, bit for bit against Python"
  wheel "the wheel: a manylinux tag that auditwheel passes, the licence of what it carries, the stable ABI"
  wheel-pythons "the wheel in a fresh environment of every Python >= 3.12 here, the system's libyaml hidden"
  sdist "the sdist builds the same wheel in a clean environment; twine check"
  typecheck "type stub against the module; type check of the examples and the demo"
  python-asan "Python tests against an AddressSanitizer + UndefinedBehaviorSanitizer build of the module"
  valgrind "valgrind memcheck over every method and error path"
  fuzz "libFuzzer on the YAML reader (60 s; tools/fuzz_yaml.sh SECONDS for a longer run)"
  bench "benchmark smoke run (no assertion on time)"
  python "Python tests (the C++ reference and the documentation site among them)"
)
all_stages=()
declare -A stage_title=()
for ((i = 0; i < ${#stage_table[@]}; i += 2)); do
  all_stages+=("${stage_table[i]}")
  stage_title[${stage_table[i]}]=${stage_table[i + 1]}
done

usage() { sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; }
list_stages() {
  local name
  for name in "${all_stages[@]}"; do printf '  %-14s %s\n' "$name" "${stage_title[$name]}"; done
}
is_stage() {
  local name
  for name in "${all_stages[@]}"; do [[ $name == "$1" ]] && return 0; done
  return 1
}
refuse() { printf 'scripts/test.sh: %s (scripts/test.sh --help lists the stages)\n' "$1" >&2; exit 2; }

setup=1
cores=$(nproc 2>/dev/null || echo 2)
# Most stages keep about one core busy (a build, two), so one stage per core.
jobs=$cores
chosen=()
while (($#)); do
  case $1 in
    -h | --help) usage; echo; echo "stages:"; list_stages; exit 0 ;;
    --list) list_stages; exit 0 ;;
    --no-setup) setup=0 ;;
    --jobs)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || refuse "--jobs needs a number of stages at a time, got '${2:-}'"
      jobs=$2
      shift ;;
    -*) refuse "unknown option '$1'" ;;
    *)
      is_stage "$1" || refuse "unknown stage '$1'"
      [[ " ${chosen[*]} " == *" $1 "* ]] || chosen+=("$1") ;;
  esac
  shift
done
((${#chosen[@]})) || chosen=("${all_stages[@]}")

if ((setup)); then
  bash scripts/setup.sh --test
elif [[ ! -x .venv/bin/python ]]; then
  echo "scripts/test.sh: --no-setup, but there is no .venv (run scripts/setup.sh --test)" >&2
  exit 1
fi
py=.venv/bin/python
export PATH="$PWD/.venv/bin:$PATH"

# The whole log only when something failed; otherwise CTest's summary. $1 names the preset.
run_ctest() {
  local log
  log=$(mktemp)
  if ! ctest --preset "$1" -j "$cores" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    return 1
  fi
  grep -E 'Total Test time' "$log"
  grep -E 'tests passed' "$log"
  rm -f "$log"
}

stage_cpp() {
  cmake --preset cpp >/dev/null
  cmake --build --preset cpp >/dev/null
  run_ctest cpp
}

stage_cpp_asan() {
  cmake --preset cpp-asan >/dev/null
  cmake --build --preset cpp-asan >/dev/null
  run_ctest cpp-asan
}

stage_cpp_package() {
  PYTHON="$PWD/$py" bash tests/cpp_consumer/run.sh
}

built_wheel() { ls -t dist/ovik-*.whl | head -n 1; }

stage_wheel() {
  local wheel
  wheel=$(built_wheel)
  "$py" tests/wheel/check_repaired.py "$wheel"
  "$py" -m abi3audit --strict "$wheel"
}

stage_wheel_pythons() {
  local wheel quickstart seen=" " other version
  wheel=$(built_wheel)
  quickstart=$("$py" tests/readme_examples.py Quickstart)
  for other in "$("$py" -c 'import sys; print(sys.base_prefix)')/bin/python3" python3.12 python3.13 python3.14 \
               "$HOME"/.pyenv/versions/3.1[2-9]*/bin/python3; do
    command -v "$other" >/dev/null 2>&1 || continue
    version=$("$other" -c 'import sys; print("%d.%d" % sys.version_info[:2]) if sys.version_info >= (3, 12) else None' 2>/dev/null) || continue
    [[ $version != None && $seen != *" $version "* ]] || continue
    seen+="$version "
    rm -rf "build/abi-$version"
    "$other" -m venv "build/abi-$version"
    "build/abi-$version/bin/python" -m pip install -q --no-deps "$wheel"
    local hidden=(bash tests/wheel/without_system_libyaml.sh "build/abi-$version/bin/python")
    "${hidden[@]}" -c 'import ovik, sys; c = ovik.CFDLController(); assert c.update(1.0, 2.0)[0] == 5 / 27; print("abi3 wheel imports on", sys.version.split()[0])'
    "${hidden[@]}" -c "$quickstart" >/dev/null
    "${hidden[@]}" examples/04_yaml_config.py >/dev/null
    echo "  the README quickstart and examples/04_yaml_config.py ran"
  done
}

stage_sdist() {
  bash tests/wheel/sdist_builds_same_wheel.sh "$(built_wheel)"
}

stage_typecheck() {
  bash scripts/typecheck.sh
}

stage_python_asan() {
  bash tools/sanitized_pytest.sh -q
}

stage_valgrind() {
  bash tools/valgrind_smoke.sh
}

stage_fuzz() {
  bash tools/fuzz_yaml.sh 60
}

stage_bench() {
  bash bench/run.sh --quick >/dev/null
  echo "bench/run.sh --quick ran"
}

stage_python() {
  local status=0
  "$py" -m pytest -q tests/python || status=$?
  # pytest exits 5 when it collected no test; that is not a failure here.
  ((status == 0 || status == 5)) || return "$status"
}

# The Python tests, the longest stage, start first when side by side; listed last, their closing
# line ends the output.
run_stages --start-first python "$jobs" build/test-logs "${chosen[@]}"
