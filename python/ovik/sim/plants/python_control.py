"""Discrete-time python-control systems as plants."""

import functools
from collections.abc import Sequence
from typing import Any

import numpy as np
from numpy.typing import NDArray

from ovik.sim.interfaces import PlantFactory, Vectorised

__all__ = ["from_control"]


def from_control(system: Any, *, x0: Sequence[float] | None = None,
                 params: dict[str, Any] | None = None) -> PlantFactory:
    """A plant factory for a discrete-time python-control system with as many inputs as outputs:
    a ``StateSpace`` or ``TransferFunction``, or a ``NonlinearIOSystem``, each with ``dt > 0``
    (``dt=True`` counts as one time unit). ``x0`` is the initial state (zeros by default),
    ``params`` the nonlinear system's parameters. Its plants carry the system's ``dt``, which
    :func:`~ovik.sim.simulate` gives the response.

    The loop reads the output before it computes the input, so a linear system must not feed its
    input straight through (D = 0); a nonlinear system's output function is called with the
    previous input (zeros at first).
    """
    import control  # type: ignore[import-untyped]

    if isinstance(system, control.TransferFunction):
        system = control.ss(system)
    if not isinstance(system, control.NonlinearIOSystem):
        raise TypeError(f"system must be a python-control StateSpace, TransferFunction or NonlinearIOSystem, "
                        f"got {type(system).__name__}")
    dt = system.dt
    if dt is None or dt is False or not dt > 0:
        raise ValueError(f"system must be discrete-time (dt > 0), got dt = {dt}")
    if system.ninputs != system.noutputs:
        raise ValueError(f"system must have as many inputs as outputs, got {system.ninputs} inputs "
                         f"and {system.noutputs} outputs")
    state = [0.0] * system.nstates if x0 is None else [float(v) for v in x0]
    if len(state) != system.nstates:
        raise ValueError(f"x0 has {len(state)} values, the system has {system.nstates} states")
    dt = 1.0 if dt is True else float(dt)
    if not isinstance(system, control.StateSpace):
        return functools.partial(NonlinearPlant, system, state, dt, params)
    if system.D.any():
        raise ValueError("system feeds its input straight through to its output (D != 0), but the loop "
                         "measures the output before it computes the input: add a sample of delay")

    def rows(matrix: Any) -> tuple[tuple[float, ...], ...]:
        return tuple(tuple(float(v) for v in row) for row in matrix)

    single = functools.partial(LinearPlant, rows(system.A), rows(system.B), rows(system.C), state, dt)
    if system.ninputs > 1:
        return single
    return Vectorised(single, functools.partial(LinearPlants, system.A, system.B, system.C, state))


def _dot(row: Sequence[float], vector: Sequence[float]) -> float:
    total = 0.0
    for a, b in zip(row, vector):
        total += a * b
    return total


def _loop_value(values: list[float]) -> float | list[float]:
    """One loop reads and writes plain floats; several, lists."""
    return values[0] if len(values) == 1 else values


class LinearPlant:
    """x(k+1) = A x(k) + B u(k), y(k) = C x(k), in plain floats; ``dt`` is the sample time."""

    def __init__(self, a: tuple[tuple[float, ...], ...], b: tuple[tuple[float, ...], ...],
                 c: tuple[tuple[float, ...], ...], x0: Sequence[float], dt: float) -> None:
        self.a, self.b, self.c, self.dt = a, b, c, dt
        self.x = list(x0)

    def output(self) -> float | list[float]:
        return _loop_value([_dot(row, self.x) for row in self.c])

    def step(self, u: float | Sequence[float]) -> None:
        inputs = [u] if isinstance(u, (int, float)) else list(u)
        self.x = [_dot(a_row, self.x) + _dot(b_row, inputs) for a_row, b_row in zip(self.a, self.b)]


class LinearPlants:
    """n copies of a single-input, single-output :class:`LinearPlant` in numpy, for lockstep runs."""

    def __init__(self, a: Any, b: Any, c: Any, x0: Sequence[float], n: int) -> None:
        self.a_t, self.b_t, self.c_t = (np.asarray(m, dtype=np.float64).T for m in (a, b, c))
        self.x = np.tile(np.asarray(x0, dtype=np.float64), (n, 1))

    def output(self) -> NDArray[np.float64]:
        return (self.x @ self.c_t)[:, 0]

    def step(self, u: NDArray[np.float64]) -> None:
        self.x = self.x @ self.a_t + u[:, None] @ self.b_t


class NonlinearPlant:
    """A python-control NonlinearIOSystem stepped through its update and output functions."""

    def __init__(self, system: Any, x0: Sequence[float], dt: float, params: dict[str, Any] | None) -> None:
        self.system, self.dt, self.params = system, dt, params
        self.x = np.asarray(x0, dtype=np.float64)
        self.u = np.zeros(system.ninputs)
        self.k = 0

    def output(self) -> float | list[float]:
        y = self.system.output(self.k * self.dt, self.x, self.u, self.params)
        return _loop_value([float(v) for v in y])

    def step(self, u: float | Sequence[float]) -> None:
        self.u = np.atleast_1d(np.asarray(u, dtype=np.float64))
        self.x = np.asarray(self.system.dynamics(self.k * self.dt, self.x, self.u, self.params), dtype=np.float64)
        self.k += 1
