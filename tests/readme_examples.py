"""The README's Python examples, a section at a time: examples in one section build on each
other (a later one may use what an earlier one defined), so a section's blocks run together.

    python tests/readme_examples.py TITLE   prints the code of the section titled TITLE
"""

import re
import sys
from pathlib import Path

README = Path(__file__).resolve().parents[1] / "README.md"


def python_blocks(markdown):
    """The Python code blocks of a Markdown text, in order."""
    return re.findall(r"^```python\n(.*?)^```", markdown, flags=re.S | re.M)


def sections_with_examples():
    """(title, code) of each README section that holds Python blocks, in order."""
    for section in re.split(r"^(?=## )", README.read_text(encoding="utf-8"), flags=re.M):
        blocks = python_blocks(section)
        if blocks:
            yield section.splitlines()[0].lstrip("# "), "\n".join(blocks)


if __name__ == "__main__":
    print(dict(sections_with_examples())[sys.argv[1]])
