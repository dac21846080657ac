#!/usr/bin/env bash
# Sets up (if needed) and runs the demonstration. Extra arguments go to `python -m ovik demo`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec .venv/bin/python -m ovik demo "$@"
