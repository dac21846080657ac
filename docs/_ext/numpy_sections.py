"""numpydoc's sections (Parameters, Returns, Raises, Examples, See Also) in the docstrings of
functions, classes and methods, as scipy and python-control write them, read by napoleon.

Only docstrings written in such sections are read: the others are reStructuredText already, and
attribute and property docstrings stay prose, where napoleon would take the words before a first
colon ("The time: each sample") for a type."""

import re
from typing import Any

from sphinx.application import Sphinx
from sphinx.ext.napoleon import Config, NumpyDocstring

# Parameter and return types stay text ("plant factory", "callable of k"), not references.
SECTIONS = Config(napoleon_google_docstring=False, napoleon_use_param=False, napoleon_use_rtype=False)

_SECTION_TITLE = re.compile(r"^(Parameters|Returns|Raises|Examples|See Also)\n-{3,}$", re.MULTILINE)


def _read_sections(app: Sphinx, what: str, name: str, obj: Any, options: Any, lines: list[str]) -> None:
    if what in ("function", "class", "method") and _SECTION_TITLE.search("\n".join(lines)):
        lines[:] = NumpyDocstring(lines, SECTIONS, app, what, name, obj, options).lines()


def setup(app: Sphinx) -> dict[str, Any]:
    app.connect("autodoc-process-docstring", _read_sections)
    return {"parallel_read_safe": True}
