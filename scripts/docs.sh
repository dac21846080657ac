#!/usr/bin/env bash
# Builds the documentation site into build/docs/html from scratch: the examples run, warnings are
# errors and every cross-reference and internal link must resolve. The C++ reference is built
# first (scripts/cpp_reference.sh), so that the site carries it as cpp/.
#   scripts/docs.sh              sets up .venv with the documentation tools first (scripts/setup.sh --docs)
#   scripts/docs.sh --no-setup   builds with the .venv as it is (the tests do, after setup.sh --test)
set -euo pipefail
cd "$(dirname "$0")/.."
[[ ${1:-} == --no-setup ]] || bash scripts/setup.sh --docs
bash scripts/cpp_reference.sh >/dev/null
rm -rf build/docs/html build/docs/doctrees build/docs/script-runs
.venv/bin/python -m sphinx -W --keep-going -n -q -b html -d build/docs/doctrees docs build/docs/html
echo "site: build/docs/html/index.html"
