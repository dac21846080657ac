"""Sphinx configuration of the ovik documentation site; `bash scripts/docs.sh` builds it."""

import sys
from pathlib import Path

import ovik

DOCS = Path(__file__).resolve().parent
ROOT = DOCS.parent
sys.path.insert(0, str(DOCS / "_ext"))

project = "ovik"
author = "ovik developers"
copyright = "ovik developers"
version = release = ovik.__version__

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "numpy_sections",
    "core_reference",
    "script_pages",
    "cpp_reference",
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
# A block without a language (program output in the README) is shown as plain text.
highlight_language = "none"

# Every cross-reference must resolve: a renamed function breaks the build, not a link.
nitpicky = True
# The standard library and third-party types are named in signatures without links (no inventories offline).
nitpick_ignore_regex = [(r"py:.*", r"(collections|pathlib|concurrent\.futures|threading|numpy|np|NDArray|matplotlib|Figure)\b.*")]

# Sections of the README are included where the site needs them; its headings become targets.
myst_heading_anchors = 3

toc_object_entries_show_parents = "hide"

autodoc_member_order = "bysource"
autodoc_typehints = "signature"
autodoc_typehints_format = "short"
autodoc_preserve_defaults = True

html_theme = "pydata_sphinx_theme"
html_title = f"ovik {release}"
html_theme_options = {
    "navbar_align": "left",
    "header_links_before_dropdown": 7,
    "show_toc_level": 2,
    "secondary_sidebar_items": ["page-toc"],
    "footer_start": ["copyright"],
    "footer_end": ["sphinx-version"],
}
html_context = {"default_mode": "light"}
# The top-level pages have no section to navigate ("*" does not reach into guides/ or reference/).
html_sidebars = {"*": []}
html_show_sourcelink = False

# The compiled module's reference: names and signatures from the stub, English beside its docstrings.
core_reference_module = "ovik"
core_reference_stub = str(ROOT / "python" / "ovik" / "_ovik_core.pyi")
core_reference_descriptions = str(DOCS / "reference" / "core_descriptions.toml")

example_scripts_dir = str(ROOT / "examples")
example_scripts_not_run = {
    "10_dask_cluster.py": "it starts a cluster of worker processes; the test suite runs it.",
}

# Doxygen's HTML of the C++ headers, where the C++ build writes it.
cpp_reference_html = str(ROOT / "build" / "docs" / "doxygen" / "html")
