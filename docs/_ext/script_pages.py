"""Scripts run while the site is built, shown with what they printed and the figures they wrote.

``.. example-scripts::`` shows every numbered script in the examples directory (its docstring,
code, output and figures); ``.. script-figures:: PATH`` runs one script of the docs and shows only
its figures. Each script runs as a user runs it, in a fresh directory beside the build, so the
files it writes land there; a page is read again whenever one of its scripts changes, and a
script that fails is a build warning (an error with warnings as errors).
"""

import ast
import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Any

from docutils import nodes
from docutils.statemachine import StringList
from sphinx.application import Sphinx
from sphinx.util import logging
from sphinx.util.docutils import SphinxDirective
from sphinx.util.parsing import nested_parse_to_nodes

logger = logging.getLogger(__name__)


def _escaped(text: str) -> str:
    """Plain text as reStructuredText that shows it unchanged."""
    for special in ("\\", "*", "`", "|", "_"):
        text = text.replace(special, "\\" + special)
    return text


class ScriptDirective(SphinxDirective):
    """What both directives share: running a script where its files cannot litter the sources."""

    def run_script(self, script: Path) -> tuple[str, list[str]] | None:
        """Runs ``script``; its output and the image paths of its figures, or None if it failed."""
        self.env.note_dependency(str(script))
        workdir = Path(self.env.app.doctreedir).parent / "script-runs" / script.stem
        shutil.rmtree(workdir, ignore_errors=True)
        workdir.mkdir(parents=True)
        result = subprocess.run([sys.executable, str(script)], cwd=workdir, capture_output=True, text=True,
                                timeout=self.config.script_timeout, env=dict(os.environ, MPLBACKEND="Agg"))
        if result.returncode != 0:
            logger.warning("%s failed:\n%s", script.name, result.stderr, location=self.get_location())
            return None
        # A leading / makes an image path relative to the source directory.
        return result.stdout, [f"/{os.path.relpath(figure, self.env.srcdir)}" for figure in sorted(workdir.glob("*.png"))]


class ExampleScriptsDirective(ScriptDirective):
    def run(self) -> list[Any]:
        examples = Path(self.config.example_scripts_dir)
        page_dir = (Path(self.env.srcdir) / self.env.docname).parent
        lines: list[str] = []
        for script in sorted(examples.glob("[0-9][0-9]_*.py")):
            module = ast.parse(script.read_text(encoding="utf-8"))
            docstring = ast.get_docstring(module) or ""
            code_starts = module.body[1].lineno if docstring and len(module.body) > 1 else 1
            title = f"``{script.name}``"
            lines += [title, "-" * len(title), ""]
            lines += [*_escaped(docstring).splitlines(), ""]
            lines += [f".. literalinclude:: {os.path.relpath(script, page_dir)}", "   :language: python",
                      f"   :lines: {code_starts}-", ""]
            reason = self.config.example_scripts_not_run.get(script.name)
            if reason:
                lines += [".. note::", "", f"   Not run while the site is built: {reason}", ""]
                continue
            ran = self.run_script(script)
            if ran is None:
                continue
            output, images = ran
            lines += ["Output:", "", ".. code-block:: text", ""]
            lines += ["   " + line for line in output.rstrip().splitlines()] + [""]
            lines += [line for image in images for line in (f".. image:: {image}", f"   :alt: figure of {script.name}", "")]
        return nested_parse_to_nodes(self.state, StringList(lines, source=str(examples)), allow_section_headings=True)


class ScriptFiguresDirective(ScriptDirective):
    """Images as nodes, so that the directive works in Markdown pages as well."""

    required_arguments = 1

    def run(self) -> list[Any]:
        script = Path(self.env.relfn2path(self.arguments[0], self.env.docname)[1])
        ran = self.run_script(script)
        return [nodes.image(uri=image, alt=f"figure of {script.name}") for image in ran[1]] if ran else []


def setup(app: Sphinx) -> dict[str, Any]:
    app.add_config_value("example_scripts_dir", "", "env")
    app.add_config_value("example_scripts_not_run", {}, "env")
    app.add_config_value("script_timeout", 300.0, "env")
    app.add_directive("example-scripts", ExampleScriptsDirective)
    app.add_directive("script-figures", ScriptFiguresDirective)
    return {"parallel_read_safe": True}
