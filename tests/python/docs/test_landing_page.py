"""The landing page names every guide and every reference page, each by a link to it."""

import re
from pathlib import Path

import pytest

DOCS = Path(__file__).resolve().parents[3] / "docs"


def toctree(index: Path) -> list[str]:
    block = re.search(r"```\{toctree\}\n(.*?)```", index.read_text(encoding="utf-8"), flags=re.S)
    assert block is not None
    return [line for line in block[1].splitlines() if line and not line.startswith(":")]


@pytest.mark.parametrize("section", ["guides", "reference"])
def test_the_landing_page_links_every_page_of_a_section(section):
    landing = (DOCS / "index.md").read_text(encoding="utf-8")
    linked = set(re.findall(rf"\]\({section}/([\w-]+)\.(?:md|rst)\)", landing))
    assert linked == set(toctree(DOCS / section / "index.md")) | {"index"}
