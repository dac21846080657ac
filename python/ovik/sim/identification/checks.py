"""identify's argument checks: nothing is fitted to data that cannot tell anything about the plant."""

import math
from typing import Any

import numpy as np
from numpy.typing import NDArray

__all__ = ["checked_data", "checked_orders"]

# The fits need this many samples per candidate term of the largest regression they solve.
SAMPLES_PER_CANDIDATE = 2


def checked_data(u: Any, y: Any) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """``u`` and ``y`` as float arrays of shape (n, loops)."""
    u2, y2 = _as_columns(u, "u"), _as_columns(y, "y")
    if len(u2) != len(y2):
        raise ValueError(f"u and y must have the same number of samples, got {len(u2)} and {len(y2)}")
    if u2.shape[1] != y2.shape[1]:
        raise ValueError(f"u has {u2.shape[1]} column(s) but y has {y2.shape[1]}: a multi-loop plant needs "
                         f"one input per output")
    for name, values in (("u", u2), ("y", y2)):
        bad = np.flatnonzero(~np.isfinite(values).all(axis=1))
        if bad.size:
            raise ValueError(f"{name} has NaN or inf at sample {bad[0]} ({bad.size} sample(s) in all): drop or "
                             f"repair those samples before identifying")
    for column in range(u2.shape[1]):
        if np.ptp(u2[:, column]) == 0.0:
            which = "u" if u2.shape[1] == 1 else f"u column {column}"
            raise ValueError(f"{which} never moves (every sample is {float(u2[0, column])!r}): there is nothing to "
                             f"identify the plant from; log a test in which the input changes")
    return u2, y2


def _as_columns(values: Any, name: str) -> NDArray[np.float64]:
    try:
        array = np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be an array of numbers, got {type(values).__name__}") from None
    if array.ndim not in (1, 2) or array.size == 0:
        raise ValueError(f"{name} must have shape (n,) or (n, dim) with n > 0, got shape {array.shape}")
    return array.reshape(len(array), -1)


def checked_orders(samples: int, loops: int, degree: Any, output_lags: Any, input_lags: Any, max_dead_time: Any,
                   ensemble: Any, training_share: float) -> tuple[int, int, int, int, int]:
    for name, value, least in (("degree", degree, 1), ("output_lags", output_lags, 1), ("input_lags", input_lags, 1),
                               ("max_dead_time", max_dead_time, 0), ("ensemble", ensemble, 1)):
        if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < least:
            raise ValueError(f"{name} must be an int >= {least}, got {value!r}")
    depth = max(output_lags, max_dead_time + input_lags)
    candidates = max(1 + output_lags + loops * (max_dead_time + 1),
                     math.comb(output_lags + loops * input_lags + degree, degree))
    needed = math.ceil((depth + SAMPLES_PER_CANDIDATE * candidates) / training_share)
    if samples < needed:
        raise ValueError(f"too few samples for the orders asked: {samples}, but degree={degree}, "
                         f"output_lags={output_lags}, input_lags={input_lags}, max_dead_time={max_dead_time} "
                         f"need at least {needed}; log longer or ask for lower orders")
    return int(degree), int(output_lags), int(input_lags), int(max_dead_time), int(ensemble)
