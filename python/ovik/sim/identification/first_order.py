"""A first-order-plus-dead-time model fitted to a step test, and the PI controller the SIMC rule
gives for it: a rule-based starting point for :class:`~ovik.sim.PID`. (The baseline that
``tune`` compares the adaptive controller with is the PID tuned on the score, not this one.)"""

import math
from dataclasses import dataclass
from typing import Any

import numpy as np
from numpy.typing import NDArray

from ovik.sim.identification.checks import checked_data

__all__ = ["FirstOrderDeadTime", "fit_first_order"]

# Samples a fit needs beyond the longest dead time it tries: a few per parameter at least.
SPARE_SAMPLES = 10


@dataclass(frozen=True)
class FirstOrderDeadTime:
    """The plant as gain · e^(−dead_time·s) / (time_constant·s + 1), sampled every ``dt`` behind a
    zero-order hold; times in the unit of ``dt``. ``fit`` is the model's simulated output against
    the data's, in percent (100: exact)."""

    gain: float
    time_constant: float
    dead_time: float
    dt: float
    fit: float

    def simc(self, closed_loop_time: float | None = None) -> dict[str, Any]:
        """The keywords of a PI controller (:class:`~ovik.sim.PID`) by the SIMC rule: gain
        T / (K·(τc + θ)) and integral time min(T, 4·(τc + θ)), where θ is the dead time plus half a
        sample (the hold's delay) and ``closed_loop_time`` τc is θ unless given (tight control)."""
        delay = self.dead_time + self.dt / 2
        tau_c = delay if closed_loop_time is None else _positive(closed_loop_time, "closed_loop_time")
        return {"gain": self.time_constant / (self.gain * (tau_c + delay)),
                "integral_time": min(self.time_constant, 4.0 * (tau_c + delay)), "dt": self.dt}


def fit_first_order(u: Any, y: Any, *, dt: float = 1.0, max_dead_time: int = 20) -> FirstOrderDeadTime:
    """The first-order-plus-dead-time model that fits a single-loop step test best (such as
    :func:`~ovik.sim.step_test` returns: ``y[k]`` measured before ``u[k]`` is applied), trying
    dead times of 0 to ``max_dead_time`` samples: least squares of
    y[k+1] = a·y[k] + b·u[k − d] + c for each dead time d, the smallest residual kept.

    Raises ValueError naming the argument for data it cannot use, and when the response is not that
    of a stable, non-oscillating first-order plant whose time constant is shorter than the test (an
    integrating plant, for one)."""
    dt = _positive(dt, "dt")
    if isinstance(max_dead_time, bool) or not isinstance(max_dead_time, int) or max_dead_time < 0:
        raise ValueError(f"max_dead_time must be a whole number >= 0, got {max_dead_time!r}")
    u_columns, y_columns = checked_data(u, y)
    if u_columns.shape[1] != 1:
        raise ValueError(f"u and y must be a single loop's samples, got {u_columns.shape[1]} columns each")
    u_values, y_values = u_columns[:, 0], y_columns[:, 0]
    if len(y_values) < max_dead_time + SPARE_SAMPLES:
        raise ValueError(f"u and y have {len(y_values)} samples; a fit with max_dead_time={max_dead_time} needs "
                         f"at least {max_dead_time + SPARE_SAMPLES}")
    best: tuple[float, int, NDArray[np.float64]] | None = None
    for delay in range(max_dead_time + 1):
        rows = np.column_stack([y_values[delay:-1], u_values[:len(u_values) - 1 - delay],
                                np.ones(len(y_values) - 1 - delay)])
        coefficients, *_ = np.linalg.lstsq(rows, y_values[delay + 1:], rcond=None)
        residual = float(np.mean((rows @ coefficients - y_values[delay + 1:]) ** 2))
        if best is None or residual < best[0]:
            best = (residual, delay, coefficients)
    assert best is not None
    _, delay, (pole, input_gain, offset) = best
    # A time constant longer than the test is one the test did not see: an integrator looks so.
    settles = math.exp(-1.0 / len(y_values))
    if not 0.0 < pole < settles or input_gain == 0.0:
        raise ValueError(f"u, y: the response is not that of a stable first-order plant (the fitted pole is "
                         f"{pole:.6g}; one that settles within the test's {len(y_values)} samples has a pole between "
                         f"0 and {settles:.6g}), so no first-order-plus-dead-time model fits")
    gain = float(input_gain / (1.0 - pole))
    fit = _simulated_fit(u_values, y_values, float(pole), float(input_gain), float(offset), delay)
    return FirstOrderDeadTime(gain=gain, time_constant=float(-dt / math.log(pole)), dead_time=delay * dt, dt=dt, fit=fit)


def _simulated_fit(u: NDArray[np.float64], y: NDArray[np.float64], pole: float, input_gain: float, offset: float,
                   delay: int) -> float:
    """The model run on u alone from the first measured output: 100·(1 − ‖y − ŷ‖ / ‖y − ȳ‖)."""
    simulated = np.empty_like(y)
    simulated[:delay + 1] = y[:delay + 1]
    for k in range(delay, len(y) - 1):
        simulated[k + 1] = pole * simulated[k] + input_gain * u[k - delay] + offset
    spread = float(np.linalg.norm(y - y.mean()))
    return 100.0 * (1.0 - float(np.linalg.norm(y - simulated)) / spread) if spread else 100.0


def _positive(value: object, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not (math.isfinite(value) and value > 0):
        raise ValueError(f"{name} must be a finite number > 0, got {value!r}")
    return float(value)
