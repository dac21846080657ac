"""The reference of the compiled classes and functions, built from the type stub.

The stub gives every public name with its typed signature, the module gives each docstring (its
fixed texts, shown exactly as they are), and a TOML file gives the English description of each
name. ``.. core-reference:: NAME ...`` documents the names it lists. When the build ends, a stub
name documented nowhere, or described nowhere, and a description of a name the stub does not
have are warnings, so with warnings as errors the reference can neither miss a name nor keep a
stale one.
"""

import ast
import importlib
import tomllib
from collections.abc import Iterator
from pathlib import Path
from typing import Any

from docutils.statemachine import StringList
from sphinx.application import Sphinx
from sphinx.environment import BuildEnvironment
from sphinx.util import logging
from sphinx.util.docutils import SphinxDirective
from sphinx.util.parsing import nested_parse_to_nodes

logger = logging.getLogger(__name__)

# The table of members that mean the same in every class that has them.
SHARED = "members"
# The key of a name's own description in its table.
ABOUT = "about"


class Stub:
    """The names a stub defines at its top level (classes, functions, type aliases) and their nodes."""

    def __init__(self, path: Path) -> None:
        self.path = path
        self.nodes: dict[str, ast.AST] = {}
        for node in ast.parse(path.read_text(encoding="utf-8")).body:
            if isinstance(node, ast.ClassDef | ast.FunctionDef):
                self.nodes[node.name] = node
            elif isinstance(node, ast.Assign) and isinstance(node.targets[0], ast.Name) \
                    and not node.targets[0].id.startswith("__"):
                self.nodes[node.targets[0].id] = node

    def members(self, name: str) -> list[ast.FunctionDef]:
        node = self.nodes[name]
        if not isinstance(node, ast.ClassDef) or "Protocol" in map(ast.unparse, node.bases):
            return []
        return [m for m in node.body if isinstance(m, ast.FunctionDef) and m.name != "__new__"]


def _parameters(function: ast.FunctionDef, drop_first: bool) -> str:
    arguments = function.args
    if drop_first:
        arguments = ast.arguments(posonlyargs=[], args=arguments.args[1:], vararg=arguments.vararg,
                                  kwonlyargs=arguments.kwonlyargs, kw_defaults=arguments.kw_defaults,
                                  kwarg=arguments.kwarg, defaults=arguments.defaults)
    return ast.unparse(arguments)


def _returns(function: ast.FunctionDef) -> str:
    return f" -> {ast.unparse(function.returns)}" if function.returns and ast.unparse(function.returns) != "Self" else ""


def _indented(text: str, depth: int) -> list[str]:
    return [("   " * depth + line).rstrip() for line in text.strip("\n").splitlines()]


def _docstring_block(obj: object, depth: int) -> list[str]:
    """The object's own docstring, verbatim, as a literal block."""
    text = getattr(obj, "__doc__", None)
    if not text:
        return []
    return ["", *_indented(":Docstring:", depth), "", *_indented("::", depth + 1), "",
            *_indented(text, depth + 2)]


class Descriptions:
    """The English descriptions, and which of them were used."""

    def __init__(self, path: Path) -> None:
        self.tables: dict[str, dict[str, str]] = tomllib.loads(path.read_text(encoding="utf-8"))
        self.used: set[tuple[str, str]] = set()

    def of(self, name: str, member: str = ABOUT) -> str | None:
        tables = (name,) if member == ABOUT else (name, SHARED)
        for table in tables:
            if member in self.tables.get(table, {}):
                self.used.add((table, member))
                return self.tables[table][member]
        return None

    def unused(self) -> Iterator[str]:
        for table, entries in self.tables.items():
            for member in entries:
                if (table, member) not in self.used:
                    yield f"[{table}] {member}"


def _entry(stub: Stub, descriptions: Descriptions, module: Any, name: str, missing: list[str]) -> list[str]:
    node = stub.nodes[name]
    obj = getattr(module, name, None)

    def about(member: str, depth: int) -> list[str]:
        text = descriptions.of(name, member)
        if text is None:
            missing.append(name if member == ABOUT else f"{name}.{member}")
            return []
        return ["", *_indented(text, depth)]

    if isinstance(node, ast.Assign):
        return [f".. py:type:: {name}", f"   :canonical: {ast.unparse(node.value)}", *about(ABOUT, 1), ""]
    if isinstance(node, ast.FunctionDef):
        return [f".. py:function:: {name}({_parameters(node, False)}){_returns(node)}", *about(ABOUT, 1),
                *_docstring_block(obj, 1), ""]
    assert isinstance(node, ast.ClassDef)
    bases = [ast.unparse(base) for base in node.bases]
    if "BaseException" in bases:
        return [f".. py:exception:: {name}", *about(ABOUT, 1), *_docstring_block(obj, 1), ""]
    constructor = next((m for m in node.body if isinstance(m, ast.FunctionDef) and m.name == "__new__"), None)
    signature = f"({_parameters(constructor, True)})" if constructor else ""
    # The classes live in the compiled module; annotations elsewhere name them by that path.
    canonical = [f"   :canonical: {obj.__module__}.{name}"] if obj is not None and obj.__module__ != module.__name__ else []
    lines = [f".. py:class:: {name}{signature}", *canonical,
             *(["   :final:"] if "final" in map(ast.unparse, node.decorator_list) else []),
             *about(ABOUT, 1), *_docstring_block(obj, 1), ""]
    for member in stub.members(name):
        member_obj = getattr(obj, member.name, None)
        if "property" in map(ast.unparse, member.decorator_list):
            lines += [f"   .. py:property:: {member.name}", f"      :type: {ast.unparse(member.returns)}"]
        else:
            lines += [f"   .. py:method:: {member.name}({_parameters(member, True)}){_returns(member)}"]
        stub_doc = ast.get_docstring(member)
        lines += [*about(member.name, 2), *(["", *_indented(stub_doc, 2)] if stub_doc else []),
                  *_docstring_block(member_obj, 2), ""]
    return lines


class CoreReferenceDirective(SphinxDirective):
    """``.. core-reference:: NAME ...`` with the module and files set in conf.py."""

    required_arguments = 1
    final_argument_whitespace = True

    def run(self) -> list[Any]:
        config = self.config
        stub_path = Path(config.core_reference_stub)
        descriptions = Descriptions(Path(config.core_reference_descriptions))
        self.env.note_dependency(str(stub_path))
        self.env.note_dependency(config.core_reference_descriptions)
        stub = Stub(stub_path)
        module = importlib.import_module(config.core_reference_module)
        lines: list[str] = []
        missing: list[str] = []
        documented = self.env.__dict__.setdefault("core_reference_documented", {})
        for name in self.arguments[0].split():
            if name not in stub.nodes:
                logger.warning("core-reference: %s is not in %s", name, stub_path.name, location=self.get_location())
                continue
            documented[name] = self.env.docname
            lines += _entry(stub, descriptions, module, name, missing)
        for name in missing:
            logger.warning("core-reference: no English description of %s", name, location=self.get_location())
        self.env.__dict__.setdefault("core_reference_used", set()).update(descriptions.used)
        return nested_parse_to_nodes(self.state, StringList(lines, source=str(stub_path)))


def _check_complete(app: Sphinx, env: BuildEnvironment) -> None:
    stub = Stub(Path(app.config.core_reference_stub))
    descriptions = Descriptions(Path(app.config.core_reference_descriptions))
    descriptions.used = env.__dict__.get("core_reference_used", set())
    documented = env.__dict__.get("core_reference_documented", {})
    for name in stub.nodes:
        if name not in documented:
            logger.warning("core-reference: %s of %s is documented nowhere", name, stub.path.name)
    for entry in descriptions.unused():
        logger.warning("core-reference: %s in %s describes nothing the stub has", entry,
                       Path(app.config.core_reference_descriptions).name)


def _forget_document(app: Sphinx, env: BuildEnvironment, docname: str) -> None:
    documented = env.__dict__.get("core_reference_documented", {})
    for name in [name for name, page in documented.items() if page == docname]:
        del documented[name]


def setup(app: Sphinx) -> dict[str, Any]:
    app.add_config_value("core_reference_module", "", "env")
    app.add_config_value("core_reference_stub", "", "env")
    app.add_config_value("core_reference_descriptions", "", "env")
    app.add_directive("core-reference", CoreReferenceDirective)
    app.connect("env-purge-doc", _forget_document)
    app.connect("env-check-consistency", _check_complete)
    return {"parallel_read_safe": False, "env_version": 1}
