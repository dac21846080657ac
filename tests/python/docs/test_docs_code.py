"""Every Python code block of the documentation's own pages runs as written; a page's blocks run
together, as a reader runs them. (Pages that include README sections are covered by the README's
test; the example scripts by test_examples.py.)"""

import importlib.util
import subprocess
import sys
from pathlib import Path

import pytest

from readme_examples import python_blocks

DOCS = Path(__file__).resolve().parents[3] / "docs"
BLOCKS = {page.relative_to(DOCS).as_posix(): python_blocks(page.read_text(encoding="utf-8"))
          for page in sorted(DOCS.rglob("*.md"))}
PAGES = {name: "\n".join(blocks) for name, blocks in BLOCKS.items() if blocks}


def test_docs_have_python_examples():
    assert PAGES


@pytest.mark.parametrize("page", PAGES)
def test_docs_code_runs(page, tmp_path):
    code = PAGES[page]
    for optional in ("distributed", "control"):
        if f"from {optional} " in code and importlib.util.find_spec(optional) is None:
            pytest.skip(f"{optional} is not installed")
    result = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
