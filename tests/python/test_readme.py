"""Every Python example in the README runs as written."""

import subprocess
import sys

import pytest

from readme_examples import sections_with_examples

SECTIONS = list(sections_with_examples())


def test_readme_has_python_examples():
    assert SECTIONS


@pytest.mark.parametrize("title,code", SECTIONS, ids=[title for title, _ in SECTIONS])
def test_readme_examples_run(title, code, tmp_path):
    result = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
