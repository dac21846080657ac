"""numpydoc's sections (Parameters, Returns, Raises, Examples, See Also) in the docstrings of
functions, classes and methods, as scipy and python-control write them, read by napoleon.

Attribute and property docstrings stay prose: napoleon would take the words before their first
colon for a type."""

from typing import Any

from sphinx.application import Sphinx
from sphinx.ext.napoleon import Config, NumpyDocstring

# Parameter and return types stay text ("plant factory", "callable of k"), not references.
SECTIONS = Config(napoleon_google_docstring=False, napoleon_use_param=False, napoleon_use_rtype=False)


def _read_sections(app: Sphinx, what: str, name: str, obj: Any, options: Any, lines: list[str]) -> None:
    if what in ("function", "class", "method"):
        lines[:] = NumpyDocstring(lines, SECTIONS, app, what, name, obj, options).lines()


def setup(app: Sphinx) -> dict[str, Any]:
    app.connect("autodoc-process-docstring", _read_sections)
    return {"parallel_read_safe": True}
