"""The README's "Tune a controller for your plant" examples run as written."""

import re
import subprocess
import sys
from pathlib import Path

README = Path(__file__).resolve().parents[3] / "README.md"


def test_python_blocks_run_in_order(tmp_path):
    text = README.read_text(encoding="utf-8")
    section = text.split("## Tune a controller for your plant", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", section, flags=re.DOTALL)
    assert len(blocks) >= 2
    result = subprocess.run([sys.executable, "-c", "\n".join(blocks)], cwd=tmp_path, capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert "IAE" in result.stdout and (tmp_path / "tuned.yaml").exists()
