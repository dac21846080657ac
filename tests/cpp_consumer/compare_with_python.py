"""Runs the C++ examples and the same loops on the Python classes, and compares every input
and output bit for bit.

    python tests/cpp_consumer/compare_with_python.py BIN_DIR [EXAMPLE...]

BIN_DIR holds the built examples (minimal_loop, pfdl_parameter_file, mimo_loop,
default_controllers, or those named). The plants
are written in the same order of operations as in the C++ sources, so both sides compute the
same IEEE doubles.
"""

import math
import subprocess
import sys
from collections.abc import Callable, Iterator
from pathlib import Path

from ovik import (
    CFDLController,
    FFDLController,
    MimoCfdlController,
    MimoFfdlController,
    MimoPfdlController,
    PFDLController,
    load_config_from_yaml,
)

ROOT = Path(__file__).resolve().parents[2]
PARAMETER_FILE = ROOT / "examples" / "config.yaml"
STEPS = 120
DEFAULT_STEPS = 200

Row = tuple[float, ...]


def minimal_loop() -> Iterator[Row]:
    controller = CFDLController(rho=0.6, lambda_=0.5, u_min=-2.0, u_max=2.0)
    y = u = 0.0
    for k in range(STEPS):
        yd = 1.0 if k < STEPS // 2 else 0.5
        measured = math.nan if k == STEPS // 4 else y
        if math.isfinite(measured):
            u = controller.update(measured, yd)[0]
        y = 0.6 * y + 0.4 * u + 0.1 * u * u
        yield u, y


def pfdl_parameter_file() -> Iterator[Row]:
    controller = PFDLController(*load_config_from_yaml(True, str(PARAMETER_FILE)))
    y = 0.0
    for _ in range(STEPS):
        u = controller.update(y, 0.8)
        y = 0.7 * y + 0.3 * u
        yield u, y


def mimo_loop() -> Iterator[Row]:
    controller = MimoPfdlController(2, rho=0.8, lambda_=0.1)
    y = [0.0, 0.0]
    for k in range(STEPS):
        yd = [1.0, -0.5] if k < STEPS // 2 else [0.5, 0.5]
        u = controller.update(y, yd)
        y0 = 0.6 * y[0] + 0.1 * y[1] + (0.5 * u[0] + -0.2 * u[1]) + 0.05 * math.tanh(y[0])
        y1 = 0.0 * y[0] + 0.5 * y[1] + (0.3 * u[0] + 0.6 * u[1]) + 0.05 * math.tanh(y[1])
        yield u[0], u[1], y0, y1
        y = [y0, y1]


def default_controllers() -> Iterator[Row]:
    """Every class as built with no arguments (but dim), each on a plant of its own."""
    single_loop = [CFDLController(), PFDLController(), FFDLController()]
    multi_loop = [MimoCfdlController(2), MimoPfdlController(2), MimoFfdlController(2)]
    y = [0.0, 0.0, 0.0]
    ym = [[0.0, 0.0] for _ in multi_loop]
    for k in range(DEFAULT_STEPS):
        yd = 1.0 if k < DEFAULT_STEPS // 2 else 0.5
        row: list[float] = []
        for i, controller in enumerate(single_loop):
            step = controller.update(y[i], yd)
            u = step[0] if isinstance(step, tuple) else step
            row.append(u)
            y[i] = 0.6 * y[i] + 0.4 * u
        for i, controller in enumerate(multi_loop):
            u0, u1 = controller.update(ym[i], [1.0, -0.5])
            row += [u0, u1]
            ym[i] = [0.6 * ym[i][0] + 0.1 * ym[i][1] + (0.5 * u0 + -0.2 * u1), 0.5 * ym[i][1] + (0.3 * u0 + 0.6 * u1)]
        yield tuple(row)


CASES: dict[str, tuple[list[str], Callable[[], Iterator[Row]]]] = {
    "minimal_loop": ([str(STEPS)], minimal_loop),
    "pfdl_parameter_file": ([str(PARAMETER_FILE), str(STEPS)], pfdl_parameter_file),
    "mimo_loop": ([str(STEPS)], mimo_loop),
    "default_controllers": ([str(DEFAULT_STEPS)], default_controllers),
}


def cpp_rows(binary: Path, arguments: list[str]) -> list[Row]:
    output = subprocess.run([str(binary), *arguments], check=True, capture_output=True, text=True).stdout
    # Each line is the step number and then the values, printed with 17 significant digits,
    # which read back to the very same doubles.
    return [tuple(float(field) for field in line.split()[1:]) for line in output.splitlines()]


def first_difference(cpp: list[Row], python: list[Row]) -> str | None:
    if len(cpp) != len(python):
        return f"{len(cpp)} C++ steps, {len(python)} Python steps"
    for k, (a, b) in enumerate(zip(cpp, python)):
        if [x.hex() for x in a] != [x.hex() for x in b]:
            return f"step {k}: C++ {a} Python {b}"
    return None


def main() -> int:
    bin_dir = Path(sys.argv[1])
    names = sys.argv[2:] or list(CASES)
    passed = failed = 0
    for name in names:
        arguments, loop = CASES[name]
        python_rows = list(loop())
        difference = first_difference(cpp_rows(bin_dir / name, arguments), python_rows)
        if difference is None:
            passed += 1
            print(f"{name}: {len(python_rows)} steps identical")
        else:
            failed += 1
            print(f"{name}: differs at {difference}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
