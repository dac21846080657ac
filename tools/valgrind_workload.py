"""A smoke workload for memcheck: every method and every error path of ovik._ovik_core.

It drives the same table of calls as tests/python/test_leaks.py, a few times each, then drops
every object it made, so that what memcheck finds still allocated at exit is either the
interpreter's own or a leak.
    python tools/valgrind_workload.py [rounds]
"""

from __future__ import annotations

import gc
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python"))

import test_leaks  # noqa: E402


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    with tempfile.TemporaryDirectory() as tmp:
        yaml_path = Path(tmp) / "config.yaml"
        yaml_path.write_text("eta: 0.5\nlambda_: 0.1\nL_u: 1\n")
        cases = test_leaks.all_cases(str(yaml_path))
        for _ in range(rounds):
            for case in cases:
                case()
        print(f"valgrind_workload: {len(cases)} kinds of call, {rounds} rounds")
        del cases
    gc.collect()


if __name__ == "__main__":
    main()
