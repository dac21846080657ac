"""Every Python example in the README runs as written. Examples in one section build on each
other (a later one may use what an earlier one defined), so a section's examples run together."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

from support import python_blocks

README = Path(__file__).resolve().parents[2] / "README.md"


def sections_with_examples():
    for section in re.split(r"^(?=## )", README.read_text(encoding="utf-8"), flags=re.M):
        blocks = python_blocks(section)
        if blocks:
            yield section.splitlines()[0].lstrip("# "), "\n".join(blocks)


SECTIONS = list(sections_with_examples())


def test_readme_has_python_examples():
    assert SECTIONS


@pytest.mark.parametrize("title,code", SECTIONS, ids=[title for title, _ in SECTIONS])
def test_readme_examples_run(title, code, tmp_path):
    result = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
