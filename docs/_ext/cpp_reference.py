"""The C++ reference is Doxygen's HTML of the public headers, copied into the site as ``cpp/``.

When ``cpp_reference_html`` names a directory that holds it, the tag ``doxygen`` is set (pages show
their link to it with ``{only} doxygen``) and the directory is copied when the site is written;
without it the site builds as it is and says where the reference comes from.
"""

import shutil
from pathlib import Path
from typing import Any

from sphinx.application import Sphinx
from sphinx.config import Config

SITE_DIRECTORY = "cpp"


def _html(config: Config) -> Path | None:
    html = Path(config.cpp_reference_html)
    return html if (html / "index.html").is_file() else None


def _tag(app: Sphinx, config: Config) -> None:
    if _html(config):
        app.tags.add("doxygen")


def _copy(app: Sphinx, exception: Exception | None) -> None:
    html = _html(app.config)
    if exception is None and html and app.builder.format == "html":
        shutil.copytree(html, Path(app.outdir) / SITE_DIRECTORY, dirs_exist_ok=True)


def setup(app: Sphinx) -> dict[str, Any]:
    app.add_config_value("cpp_reference_html", "", "env")
    app.connect("config-inited", _tag)
    app.connect("build-finished", _copy)
    return {"parallel_read_safe": True}
