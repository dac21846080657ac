"""A single-loop controller's parameters: read by name, or written as the parameter file that
``ovik.load_config_from_yaml`` reads."""

import inspect
from pathlib import Path

from ovik import CFDLController, FFDLController, PFDLController
from ovik._files import replacing

__all__ = ["KEYS", "parameter", "write_parameter_file"]

# The file's keys in constructor order (note the capital L_y, L_u).
KEYS = ("eta", "mu", "rho", "lambda_", "eps", "L_y", "L_u", "initial_phi", "u0", "u_min", "u_max")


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
