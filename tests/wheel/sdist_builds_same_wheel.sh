#!/usr/bin/env bash
# The sdist as a user or a package index builds it: made from this checkout, then built by pip
# in a fresh virtual environment with build isolation (the build requirements come from the
# package index, the compiler, Eigen and libyaml from the system) and repaired by auditwheel.
# The result must be the given wheel, file for file and byte for byte (the build tool's own
# stamp aside), and twine must pass the sdist and the wheel.
#   tests/wheel/sdist_builds_same_wheel.sh WHEEL
# Environment: PYTHON (default .venv/bin/python, set up with --test), JOBS (default 2).
set -euo pipefail
wheel=$(realpath "$1")
cd "$(dirname "$0")/../.."
python=${PYTHON:-$PWD/.venv/bin/python}
work=$PWD/build/sdist-check
rm -rf "$work"
mkdir -p "$work"

"$python" -m build -q --sdist --no-isolation --outdir "$work" . >/dev/null
sdist=$(echo "$work"/ovik-*.tar.gz)
"$python" -m venv "$work/venv"
CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-2} "$work/venv/bin/python" -m pip wheel -q --no-deps -w "$work/built" "$sdist" >/dev/null
rebuilt=$(PYTHON="$python" bash scripts/repair_wheel.sh "$work"/built/ovik-*.whl "$work/repaired")

"$python" - "$wheel" "$rebuilt" <<'PY'
import sys, zipfile
from pathlib import Path

# WHEEL names the build tool's version and RECORD holds WHEEL's hash; neither is the build.
def contents(path):
    with zipfile.ZipFile(path) as archive:
        return {name: archive.read(name) for name in archive.namelist()
                if not name.endswith((".dist-info/WHEEL", ".dist-info/RECORD"))}

wheel, rebuilt = map(Path, sys.argv[1:])
if wheel.name != rebuilt.name:
    sys.exit(f"the sdist builds {rebuilt.name}, not {wheel.name}")
expected, found = contents(wheel), contents(rebuilt)
differing = sorted(name for name in expected.keys() | found.keys() if expected.get(name) != found.get(name))
if differing:
    sys.exit(f"the sdist's wheel differs from {wheel.name} in: {', '.join(differing)}")
print(f"the sdist builds {wheel.name}: {len(expected)} files, byte for byte")
PY
"$python" -m twine check --strict "$sdist" "$wheel"
