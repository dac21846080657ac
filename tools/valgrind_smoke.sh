#!/usr/bin/env bash
# Runs tools/valgrind_workload.py under valgrind's memcheck and fails when memcheck finds an
# invalid access, or memory definitely lost, anywhere in the extension module's code.
#   tools/valgrind_smoke.sh [rounds]
# Environment: PYTHON (default .venv/bin/python), BUILD_DIR (default build/valgrind), JOBS.
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-$PWD/.venv/bin/python}
build=${BUILD_DIR:-build/valgrind}
jobs=${JOBS:-2}
rounds=${1:-10}
xml=$PWD/$build/memcheck.xml

command -v valgrind >/dev/null || { echo "valgrind_smoke: valgrind is not installed" >&2; exit 2; }

# Debug information, so that the report names the module's functions.
cmake --preset valgrind -B "$build" -DPython_EXECUTABLE="$python" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

# The interpreter's own allocator hides objects from memcheck; the system allocator does not.
PYTHONMALLOC=malloc PYTHONPATH="$PWD/$build/python" \
  valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
  --num-callers=40 --xml=yes --xml-file="$xml" \
  "$python" tools/valgrind_workload.py "$rounds"

# Errors and definite losses whose stack passes through the module are ours; the interpreter's
# own (it keeps some memory until exit) are reported as totals only.
"$python" - "$xml" <<'PY'
import sys
import xml.etree.ElementTree as ET


def in_module(frame: str) -> bool:
    return "_ovik_core" in frame or "ovik::" in frame


ours, theirs, lost_ours, lost_theirs, interned = [], 0, 0, 0, 0
for error in ET.parse(sys.argv[1]).getroot().iter("error"):
    kind = error.findtext("kind")
    frames = [(f.findtext("obj") or "") + " " + (f.findtext("fn") or "") for f in error.iter("frame")]
    first_ours = next((i for i, f in enumerate(frames) if in_module(f)), None)
    leaked = int(error.findtext("xwhat/leakedbytes") or 0)
    # A key stored with PyDict_SetItemString is interned by the interpreter, and interned
    # strings live until the process ends (one per distinct key, not one per call).
    if first_ours is not None and kind == "Leak_DefinitelyLost" and any(
        "PyDict_SetItemString" in f for f in frames[:first_ours]
    ):
        interned += leaked
        continue
    if kind == "Leak_DefinitelyLost":
        if first_ours is not None:
            lost_ours += leaked
        else:
            lost_theirs += leaked
    if first_ours is not None:
        what = error.findtext("xwhat/text") or error.findtext("what") or ""
        ours.append(f"{kind}: {what}\n    " + "\n    ".join(frames[:12]))
    elif kind != "Leak_DefinitelyLost":
        theirs += 1

print(f"valgrind_smoke: definitely lost in the module's code: {lost_ours} bytes")
print(f"valgrind_smoke: definitely lost elsewhere (the interpreter): {lost_theirs} bytes")
print(f"valgrind_smoke: interned dictionary keys kept by the interpreter: {interned} bytes")
print(f"valgrind_smoke: other memcheck errors outside the module: {theirs}")
if ours:
    print("valgrind_smoke: memcheck errors in the module's code:")
    print("\n".join(ours))
    sys.exit(1)
print("valgrind_smoke: no memcheck error and no definite loss in the module's code")
PY
