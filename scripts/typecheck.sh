#!/usr/bin/env bash
# Checks the type stub of the compiled module against the module itself, then type-checks the
# examples and the demo against the stub. Uses the ovik that the chosen Python imports: the
# installed package, or a build tree named by PYTHONPATH (e.g. PYTHONPATH=build/dev/python).
#   scripts/typecheck.sh              with .venv/bin/python
#   PYTHON=python3 scripts/typecheck.sh
set -euo pipefail
cd "$(dirname "$0")/.."
py=${PYTHON:-.venv/bin/python}
[[ $py == */* ]] && py=$(realpath -s "$py") || py=$(command -v "$py")
# mypy finds a package on PYTHONPATH only through MYPYPATH.
export MYPYPATH=${PYTHONPATH:-}

# Run from another directory so that the sources in python/ovik (which lack the compiled
# module) cannot shadow the package under test.
root=$PWD
(cd /tmp && "$py" -m mypy.stubtest ovik._ovik_core ovik._parameter_check)
"$py" -m mypy --strict --no-incremental "$root/examples"
(cd /tmp && "$py" -m mypy --strict --no-incremental --config-file "$root/pyproject.toml" -m ovik.demo -m ovik.__main__ -p ovik.sim -p ovik.run)
