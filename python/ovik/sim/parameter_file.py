"""A single-loop controller's parameters: read by name, or written as the parameter file that
``ovik.load_config_from_yaml`` reads; a PID's keywords as a file of their own, written and read here."""

import inspect
import math
from pathlib import Path
from typing import Any

from ovik import CFDLController, FFDLController, PFDLController
from ovik._files import replacing

__all__ = ["KEYS", "parameter", "read_pid_file", "write_parameter_file", "write_pid_file"]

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


def write_pid_file(path: Path, keywords: dict[str, Any]) -> Path:
    """A PID's constructor keywords, one ``name: value`` line each (``null`` for None, ``.inf`` for
    an integral time of infinity), in the YAML subset that :func:`read_pid_file` reads."""
    lines = [f"{name}: {_yaml_number(value)}" for name, value in keywords.items()]
    with replacing(path) as temporary:
        temporary.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return path


def read_pid_file(path: Path) -> dict[str, Any]:
    """The keywords :func:`write_pid_file` wrote (comments and blank lines allowed); a line that is
    not ``name: number`` is a ValueError naming the file and the line."""
    from ovik.sim.pid import PID

    names = PID().parameters
    keywords: dict[str, Any] = {}
    for number, line in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        name, colon, value = (part.strip() for part in text.partition(":"))
        if not colon or name not in names:
            raise ValueError(f"{path}, line {number}: expected one of {', '.join(names)} as 'name: value', "
                             f"got {line.strip()!r}")
        try:
            keywords[name] = None if value in ("null", "~", "") else float(value.replace(".inf", "inf"))
        except ValueError:
            raise ValueError(f"{path}, line {number}: {name}: {value!r} is not a number") from None
    return keywords


def _yaml_number(value: float | None) -> str:
    if value is None:
        return "null"
    return ".inf" if value == math.inf else "-.inf" if value == -math.inf else repr(float(value))


def parameter(controller: CFDLController | PFDLController | FFDLController, name: str) -> float | int | None:
    """The value of the constructor parameter ``name`` that rebuilds ``controller``."""
    names = list(inspect.signature(type(controller)).parameters)
    return controller.__getnewargs__()[names.index(name)]
