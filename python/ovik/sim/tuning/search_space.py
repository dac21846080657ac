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

__all__ = ["SearchSpace", "check_constructor", "search_space"]

# name -> (default range, searched on a log scale, valid values of the constructor)
# rho is a gain factor too: on a linear scale its lowest decade, where a controller with a tiny
# lambda_ works best on many plants, would be a tenth of its range and hardly ever sampled.
# initial_phi's range is its magnitude; its sign is the plant gain's sign.
PARAMETERS: dict[str, tuple[tuple[float, float], bool, Callable[[float], bool]]] = {
    "rho": ((0.01, 1.0), True, lambda v: 0.0 < v <= 1.0),
    "lambda_": ((1e-3, 1e3), True, lambda v: v > 0.0),
    "eta": ((0.01, 2.0), False, lambda v: 0.0 < v <= 2.0),
    "mu": ((1e-3, 1e2), True, lambda v: v > 0.0),
    "initial_phi": ((1e-2, 1e2), True, lambda v: v > 0.0),
}
# A value this share of its range from a bound counts as on it: mu at 99.995 of 100 (a share of
# 4e-6 of its five decades) holds the estimate as still as 100 does.
BOUND_TOLERANCE = 1e-4
VALID_RANGE_TEXT = {"rho": "0 < rho <= 1", "lambda_": "lambda_ > 0", "eta": "0 < eta <= 2", "mu": "mu > 0",
                    "initial_phi": "a magnitude > 0"}


@dataclass(frozen=True)
class SearchSpace:
    """The searched parameters, each with its range in search coordinates (log10 where logarithmic)."""

    names: tuple[str, ...]
    low: tuple[float, ...]
    high: tuple[float, ...]
    logarithmic: tuple[bool, ...]
    fixed: Mapping[str, Any]
    gain_sign: float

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

    def params(self, point: NDArray[np.float64] | list[float]) -> dict[str, Any]:
        """Constructor keywords at ``point``: the fixed ones and the searched ones."""
        params = dict(self.fixed)
        for name, value, log in zip(self.names, point, self.logarithmic):
            params[name] = 10.0 ** float(value) if log else float(value)
        if "initial_phi" in self.names:
            params["initial_phi"] *= self.gain_sign
        return params


def search_space(fixed: Mapping[str, Any] | None, bounds: Mapping[str, tuple[float, float]] | None,
                 gain_sign: float) -> SearchSpace:
    fixed = dict(fixed or {})
    bounds = dict(bounds or {})
    if gain_sign not in (1, -1):
        raise ValueError(f"gain_sign must be 1 or -1, got {gain_sign}")
    for name in bounds:
        if name not in PARAMETERS:
            raise ValueError(f"bounds has unknown parameter {name!r}; the tuned parameters are "
                             + ", ".join(PARAMETERS))
        if name in fixed:
            raise ValueError(f"{name!r} is in both bounds and fixed")
    names, low, high, logarithmic = [], [], [], []
    for name, (default, log, valid) in PARAMETERS.items():
        if name in fixed:
            continue
        lo, hi = _checked_range(name, bounds.get(name, default), valid)
        names.append(name)
        low.append(math.log10(lo) if log else lo)
        high.append(math.log10(hi) if log else hi)
        logarithmic.append(log)
    return SearchSpace(tuple(names), tuple(low), tuple(high), tuple(logarithmic), fixed, float(gain_sign))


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
        raise ValueError(f"bounds[{name!r}] = {pair!r} leaves the valid range {VALID_RANGE_TEXT[name]}")
    if not (math.isfinite(lo) and math.isfinite(hi)):  # a search needs a range it can sample
        raise ValueError(f"bounds[{name!r}] = {pair!r} must be finite")
    if not lo < hi:
        raise ValueError(f"bounds[{name!r}] = {pair!r} must have low < high")
    return float(lo), float(hi)
