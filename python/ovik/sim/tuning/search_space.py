"""The parameters the tuner searches, their default ranges and scales, and the map from a point of
the search space to constructor keywords."""

import math
import numbers
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from typing import Any

import numpy as np
from numpy.typing import NDArray

from ovik.sim.interfaces import ControllerClass

__all__ = ["SearchSpace", "check_constructor", "search_space", "tuned_parameters"]

Parameters = dict[str, tuple[tuple[float, float], bool, Callable[[float], bool]]]
"""name -> (default range, searched on a log scale, valid values of the constructor)"""

# The adaptive controllers' parameters.
# rho is a gain factor too: on a linear scale its lowest decade, where a controller with a tiny
# lambda_ works best on many plants, would be a tenth of its range and hardly ever sampled.
# initial_phi's range is its magnitude; its sign is the plant gain's sign.
PARAMETERS: Parameters = {
    "rho": ((0.01, 1.0), True, lambda v: 0.0 < v <= 1.0),
    "lambda_": ((1e-3, 1e3), True, lambda v: v > 0.0),
    "eta": ((0.01, 2.0), False, lambda v: 0.0 < v <= 2.0),
    "mu": ((1e-3, 1e2), True, lambda v: v > 0.0),
    "initial_phi": ((1e-2, 1e2), True, lambda v: v > 0.0),
}
# A PID's, all on a log scale; the gain's range is its magnitude, signed by the plant gain's sign
# as initial_phi is. The times are in samples: from a tenth of a sample (the loop's fastest) to 10⁴
# (an integral that hardly acts, a derivative of the slowest process a run can show).
PID_PARAMETERS: Parameters = {
    "gain": ((1e-3, 1e2), True, lambda v: 0.0 < v < math.inf),
    "integral_time": ((0.1, 1e4), True, lambda v: 0.0 < v < math.inf),
    "derivative_time": ((1e-2, 1e3), True, lambda v: 0.0 < v < math.inf),
}
# A value this share of its range from a bound counts as on it: mu at 99.995 of 100 (a share of
# 4e-6 of its five decades) holds the estimate as still as 100 does.
BOUND_TOLERANCE = 1e-4
VALID_RANGE_TEXT = {"rho": "0 < rho <= 1", "lambda_": "lambda_ > 0", "eta": "0 < eta <= 2", "mu": "mu > 0",
                    "initial_phi": "a magnitude > 0", "gain": "a magnitude > 0", "integral_time": "integral_time > 0",
                    "derivative_time": "derivative_time > 0"}


def tuned_parameters(controller_class: type, dim: int | None = None) -> tuple[Parameters, str]:
    """The parameters ``tune`` searches for ``controller_class`` and the one signed by the plant
    gain's sign: a decentralised PID's every loop's own, named ``gain_1``, ``integral_time_1`` …"""
    from ovik.pid import PID, DecentralisedPID

    if controller_class is PID:
        return PID_PARAMETERS, "gain"
    if controller_class is DecentralisedPID:
        return {f"{name}_{loop}": entry for loop in range(1, (dim or 1) + 1)
                for name, entry in PID_PARAMETERS.items()}, "gain"
    return PARAMETERS, "initial_phi"


def _base_name(name: str) -> str:
    """A decentralised PID's ``gain_2`` is a ``gain``."""
    base, _, loop = name.rpartition("_")
    return base if loop.isdigit() else name


@dataclass(frozen=True)
class SearchSpace:
    """The searched parameters, each with its range in search coordinates (log10 where logarithmic)."""

    names: tuple[str, ...]
    low: tuple[float, ...]
    high: tuple[float, ...]
    logarithmic: tuple[bool, ...]
    fixed: Mapping[str, Any]
    gain_sign: float
    signed: tuple[str, ...] = ("initial_phi",)
    """The searched parameters that take the plant gain's sign."""

    @property
    def bounds(self) -> list[tuple[float, float]]:
        return list(zip(self.low, self.high))

    def at_bounds(self, params: Mapping[str, Any]) -> dict[str, str]:
        """The searched parameters of ``params`` that lie on a bound: name -> "lower" or "upper"."""
        found = {}
        for name, low, high, log in zip(self.names, self.low, self.high, self.logarithmic):
            value = math.log10(abs(params[name])) if log else params[name]
            close = BOUND_TOLERANCE * (high - low)
            if value <= low + close or value >= high - close:
                found[name] = "lower" if value <= low + close else "upper"
        return found

    def point(self, params: Mapping[str, Any]) -> list[float]:
        """The point of the search space at ``params`` (a searched parameter missing there, or off
        the space, at the nearest bound)."""
        point = []
        for name, low, high, log in zip(self.names, self.low, self.high, self.logarithmic):
            value = params.get(name, math.nan)
            value = math.log10(abs(value)) if log and value else value
            point.append(min(max(value, low), high) if math.isfinite(value) else low)
        return point

    def params(self, point: NDArray[np.float64] | list[float]) -> dict[str, Any]:
        """Constructor keywords at ``point``: the fixed ones and the searched ones."""
        params = dict(self.fixed)
        for name, value, log in zip(self.names, point, self.logarithmic):
            params[name] = 10.0 ** float(value) if log else float(value)
        for name in self.signed:
            params[name] *= self.gain_sign
        return params


def search_space(fixed: Mapping[str, Any] | None, bounds: Mapping[str, tuple[float, float]] | None,
                 gain_sign: float, controller_class: type | None = None) -> SearchSpace:
    """The space of ``controller_class``'s parameters (an adaptive controller's by default)."""
    fixed = dict(fixed or {})
    table, signed = tuned_parameters(controller_class, fixed.get("dim")) if controller_class else (PARAMETERS,
                                                                                                 "initial_phi")
    bounds = dict(bounds or {})
    if gain_sign not in (1, -1):
        raise ValueError(f"gain_sign must be 1 or -1, got {gain_sign}")
    for name in bounds:
        if name not in table:
            raise ValueError(f"bounds has unknown parameter {name!r}; the tuned parameters are "
                             + ", ".join(table))
        if name in fixed:
            raise ValueError(f"{name!r} is in both bounds and fixed")
    names, low, high, logarithmic = [], [], [], []
    for name, (default, log, valid) in table.items():
        if name in fixed:
            continue
        lo, hi = _checked_range(name, bounds.get(name, default), valid)
        names.append(name)
        low.append(math.log10(lo) if log else lo)
        high.append(math.log10(hi) if log else hi)
        logarithmic.append(log)
    return SearchSpace(tuple(names), tuple(low), tuple(high), tuple(logarithmic), fixed, float(gain_sign),
                       tuple(name for name in names if _base_name(name) == signed))


def check_constructor(controller_class: ControllerClass, space: SearchSpace) -> None:
    """The fixed keywords with the searched parameters at their lower bounds must construct."""
    try:
        controller_class(**space.params(list(space.low)))
    except (TypeError, ValueError) as error:
        raise type(error)(f"fixed: {controller_class.__name__} refuses {dict(space.fixed)}: {error}") from None


def _checked_range(name: str, pair: object, valid: Callable[[float], bool]) -> tuple[float, float]:
    if not isinstance(pair, (tuple, list)) or len(pair) != 2:
        raise TypeError(f"bounds[{name!r}] must be a pair (low, high), got {pair!r}")
    lo, hi = pair
    if not all(isinstance(v, numbers.Real) and not isinstance(v, bool) for v in (lo, hi)):
        raise TypeError(f"bounds[{name!r}] must hold two numbers, got {pair!r}")
    if not (valid(lo) and valid(hi)):
        raise ValueError(f"bounds[{name!r}] = {pair!r} leaves the valid range {VALID_RANGE_TEXT[_base_name(name)]}")
    if not (math.isfinite(lo) and math.isfinite(hi)):  # a search needs a range it can sample
        raise ValueError(f"bounds[{name!r}] = {pair!r} must be finite")
    if not lo < hi:
        raise ValueError(f"bounds[{name!r}] = {pair!r} must have low < high")
    return float(lo), float(hi)
