"""Any directories of the tests collect, in any order: their helper modules and test files have
names of their own, so none shadows another's once both are on the path."""

import collections
import subprocess
import sys
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parent
ROOT = TESTS.parents[1]


@pytest.mark.parametrize("order", [("sim", "docs", "test_pickle.py"), ("test_pickle.py", "docs", "sim")], ids=" ".join)
def test_directories_collect_in_either_order(order):
    result = subprocess.run([sys.executable, "-m", "pytest", "--collect-only", "-q", "-p", "no:cacheprovider",
                             *(str(TESTS / part) for part in order)], cwd=ROOT, capture_output=True, text=True,
                            timeout=300)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]


def test_no_two_test_or_helper_modules_share_a_name():
    names = collections.Counter(path.name for path in TESTS.rglob("*.py") if path.name != "conftest.py")
    assert [name for name, count in names.items() if count > 1] == []
