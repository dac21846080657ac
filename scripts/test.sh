#!/usr/bin/env bash
# Sets up (if needed) and runs every test: the C++ core tests in a normal and in a sanitizer
# build, the Python tests, and the checks on the built wheel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
py=.venv/bin/python
export PATH="$PWD/.venv/bin:$PATH"
jobs=$(nproc 2>/dev/null || echo 2)

step() { printf '\n=== %s\n' "$*"; }

# The whole log only when something failed; otherwise CTest's summary. $1 names the preset.
run_ctest() {
  local log
  log=$(mktemp)
  if ! ctest --preset "$1" -j "$jobs" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    return 1
  fi
  grep -E 'tests passed|Total Test time' "$log"
  rm -f "$log"
}

step "C++ core tests"
cmake --preset cpp >/dev/null
cmake --build --preset cpp >/dev/null
run_ctest cpp

step "C++ core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset cpp-asan >/dev/null
cmake --build --preset cpp-asan >/dev/null
run_ctest cpp-asan

step "C++ package: fresh install, examples through find_package, pkg-config, add_subdirectory and FetchContent, bit for bit against Python"
PYTHON="$PWD/$py" bash tests/cpp_consumer/run.sh

step "C++ reference: Doxygen over the public headers, any warning (an undocumented name) fails"
bash scripts/cpp_reference.sh

step "the wheel: a manylinux tag that auditwheel passes, the licence of what it carries, the stable ABI"
wheel=$(ls -t dist/ovik-*.whl | head -n 1)
"$py" tests/wheel/check_repaired.py "$wheel"
"$py" -m abi3audit --strict "$wheel"

step "the wheel in a fresh environment of every Python >= 3.12 here, the system's libyaml hidden"
quickstart=$("$py" tests/readme_examples.py Quickstart)
seen=" "
for other in "$("$py" -c 'import sys; print(sys.base_prefix)')/bin/python3" python3.12 python3.13 python3.14 \
             "$HOME"/.pyenv/versions/3.1[2-9]*/bin/python3; do
  command -v "$other" >/dev/null 2>&1 || continue
  version=$("$other" -c 'import sys; print("%d.%d" % sys.version_info[:2]) if sys.version_info >= (3, 12) else None' 2>/dev/null) || continue
  [[ $version != None && $seen != *" $version "* ]] || continue
  seen+="$version "
  rm -rf "build/abi-$version"
  "$other" -m venv "build/abi-$version"
  "build/abi-$version/bin/python" -m pip install -q --no-deps "$wheel"
  hidden=(bash tests/wheel/without_system_libyaml.sh "build/abi-$version/bin/python")
  "${hidden[@]}" -c 'import ovik, sys; c = ovik.CFDLController(); assert c.update(1.0, 2.0)[0] == 5 / 27; print("abi3 wheel imports on", sys.version.split()[0])'
  "${hidden[@]}" -c "$quickstart" >/dev/null
  "${hidden[@]}" examples/04_yaml_config.py >/dev/null
  echo "  the README quickstart and examples/04_yaml_config.py ran"
done

step "the sdist builds the same wheel in a clean environment; twine check"
bash tests/wheel/sdist_builds_same_wheel.sh "$wheel"

step "type stub against the module; type check of the examples and the demo"
bash scripts/typecheck.sh

step "Python tests against an AddressSanitizer + UndefinedBehaviorSanitizer build of the module"
bash tools/sanitized_pytest.sh -q

step "valgrind memcheck over every method and error path"
bash tools/valgrind_smoke.sh

step "libFuzzer on the YAML reader (60 s; tools/fuzz_yaml.sh SECONDS for a longer run)"
bash tools/fuzz_yaml.sh 60

step "benchmark smoke run (no assertion on time)"
bash bench/run.sh --quick >/dev/null
echo "bench/run.sh --quick ran"

step "Python tests"
set +e
"$py" -m pytest -q tests/python
status=$?
set -e
# pytest exits 5 when it collected no test; that is not a failure here.
if ((status != 0 && status != 5)); then exit "$status"; fi
