"""Napoleon for the docstrings written in numpydoc sections (Parameters, Returns, Raises,
Examples, each title underlined), and for those alone: the others are reStructuredText already,
where napoleon would read a first line such as "The time: each sample" as a type."""

import re
from typing import Any

from sphinx.application import Sphinx
from sphinx.ext import napoleon

_SECTION = re.compile(r"^(Parameters|Returns|Raises|Examples)\n-{3,}$", re.MULTILINE)


def _process_docstring(app: Sphinx, what: str, name: str, obj: Any, options: Any, lines: list[str]) -> None:
    if _SECTION.search("\n".join(lines)):
        napoleon._process_docstring(app, what, name, obj, options, lines)


def setup(app: Sphinx) -> dict[str, Any]:
    app.setup_extension("sphinx.ext.autodoc")
    for name, default, rebuild, types in napoleon.Config._config_values:
        app.add_config_value(name, default, rebuild, types=types)
    app.connect("autodoc-process-docstring", _process_docstring)
    return {"parallel_read_safe": True}
