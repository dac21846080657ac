"""The reference of the compiled module cannot drift from its stub: a name the stub has but no page
documents, a name without an English description, and a description of a name the stub lacks
each fail the documentation build."""

import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("sphinx")

EXTENSIONS = Path(__file__).resolve().parents[3] / "docs" / "_ext"

STUB = '''
class Controller:
    def __new__(cls, gain: float = 1.0) -> Controller: ...
    def update(self, y: float) -> float: ...

def helper(x: float) -> float: ...
'''

COMPLETE = '''
[Controller]
about = "A controller."
update = "One step."

[helper]
about = "A helper."
'''


def build(tmp_path: Path, descriptions: str, documented: str) -> subprocess.CompletedProcess[str]:
    source = tmp_path / "source"
    source.mkdir()
    (tmp_path / "module.pyi").write_text(STUB)
    (tmp_path / "descriptions.toml").write_text(descriptions)
    (source / "conf.py").write_text(
        f"import sys\nsys.path.insert(0, {str(EXTENSIONS)!r})\n"
        "extensions = ['core_reference']\n"
        "core_reference_module = 'json'\n"  # any importable module: the stub's names need not exist in it
        f"core_reference_stub = {str(tmp_path / 'module.pyi')!r}\n"
        f"core_reference_descriptions = {str(tmp_path / 'descriptions.toml')!r}\n")
    (source / "index.rst").write_text(f"Reference\n=========\n\n.. core-reference:: {documented}\n")
    return subprocess.run([sys.executable, "-m", "sphinx", "-W", "-q", "-b", "html", str(source), str(tmp_path / "html")],
                          capture_output=True, text=True, timeout=120)


def test_a_complete_reference_builds(tmp_path):
    result = build(tmp_path, COMPLETE, "Controller helper")
    assert result.returncode == 0, result.stderr
    page = (tmp_path / "html" / "index.html").read_text()
    assert "One step." in page and "gain" in page


@pytest.mark.parametrize("descriptions,documented,warning", [
    (COMPLETE.replace('update = "One step."\n', ""), "Controller helper", "no English description of Controller.update"),
    (COMPLETE + '\n[removed]\nabout = "Gone."\n', "Controller helper", "[removed] about in descriptions.toml describes nothing"),
    (COMPLETE, "Controller", "helper of module.pyi is documented nowhere"),
], ids=["missing description", "stale description", "undocumented name"])
def test_a_gap_between_stub_and_reference_fails_the_build(tmp_path, descriptions, documented, warning):
    result = build(tmp_path, descriptions, documented)
    assert result.returncode != 0
    assert warning in result.stderr
