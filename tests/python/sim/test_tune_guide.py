"""The guide "Tune on a model" runs as written and leaves what it says: a score and a file."""

import subprocess
import sys
from pathlib import Path

from readme_examples import python_blocks

GUIDE = Path(__file__).resolve().parents[3] / "docs" / "guides" / "tune-on-a-model.md"


def test_python_blocks_run_in_order(tmp_path):
    blocks = python_blocks(GUIDE.read_text(encoding="utf-8"))
    assert len(blocks) >= 2
    result = subprocess.run([sys.executable, "-c", "\n".join(blocks)], cwd=tmp_path, capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert "IAE" in result.stdout and (tmp_path / "tuned.yaml").exists()
