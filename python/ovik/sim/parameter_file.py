"""A single-loop controller's parameters: read by name, or written as the parameter file that
``ovik.load_config_from_yaml`` reads."""

import inspect
from pathlib import Path

from ovik import CFDLController, FFDLController, PFDLController
from ovik._files import replacing

__all__ = ["KEYS", "file_keys", "parameter", "write_parameter_file"]

# The file spells the two orders with a capital L; every other key is the constructor's keyword.
FILE_SPELLING = {"l_y": "L_y", "l_u": "L_u"}


def file_keys(controller_class: type) -> tuple[str, ...]:
    """The parameter file's keys of ``controller_class``: its constructor's parameters, in their
    order, as the file spells them."""
    return tuple(FILE_SPELLING.get(name, name) for name in inspect.signature(controller_class).parameters)


KEYS = file_keys(PFDLController)
"""The file's keys in constructor order, the same for the three single-loop classes."""


def write_parameter_file(path: Path, values: tuple[float | int | None, ...]) -> Path:
    """``values`` in constructor order, as ``__getnewargs__`` returns them. Floats are written with
    ``repr``, the shortest text that reads back to the same double. An existing file is replaced
    only by a complete one."""
    lines = [f"{key}: {'null' if value is None else repr(value)}" for key, value in zip(KEYS, values, strict=True)]
    with replacing(path) as temporary:
        temporary.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return path


def parameter(controller: CFDLController | PFDLController | FFDLController, name: str) -> float | int | None:
    """The value of the constructor parameter ``name`` that rebuilds ``controller``."""
    names = list(inspect.signature(type(controller)).parameters)
    return controller.__getnewargs__()[names.index(name)]
