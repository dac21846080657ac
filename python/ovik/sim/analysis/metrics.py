"""Measures of one closed-loop run, computed from its reference, output and input.

Times are in samples. The step measures (overshoot, rise and settling time) look at every
stretch of constant reference that follows a change: the step is taken from the reference
before the change (at k = 0, from the output y(0)) to the new value. :class:`StepInfo` gives the
same steps in python-control's ``step_info`` conventions.
"""

import math
from collections.abc import Iterator, Sequence
from dataclasses import dataclass, fields

import numpy as np
from numpy.typing import NDArray

from ovik.sim.interfaces import FloatArray

__all__ = ["Metrics", "StepInfo", "combine", "iae", "input_reversals", "input_swing", "ise", "itae", "loop_metrics",
           "step_info"]

# Fractions of a step: the settling band and the two marks of the rise time.
SETTLING_BAND = 0.02
RISE_FROM = 0.1
RISE_TO = 0.9
# The percentiles between which input_swing measures a signal's spread.
SPREAD_PERCENTILES = (10.0, 90.0)


@dataclass(frozen=True)
class Metrics:
    """Metrics of one loop, or of all loops together (see ``combine``)."""

    iae: float
    """``Σₖ |r(k) − y(k)|`` over all samples, y the plant output before measurement noise."""
    ise: float
    """Σₖ (r(k) − y(k))²."""
    itae: float
    """``Σₖ k·|r(k) − y(k)|``."""
    overshoot: float
    """Largest excursion beyond the reference after a step, as a fraction of the step (0.1 = 10 %)."""
    settling_time: float
    """Samples after a step until the output stays within 2 % of the step; inf if it never does."""
    rise_time: float
    """Samples from 10 % to 90 % of a step; inf if the output never gets to 90 %."""
    total_variation: float
    """``Σₖ |u(k) − u(k−1)|``: how much the input moves."""
    peak_u: float
    """``max |u(k)|``."""

    @classmethod
    def of_diverged_run(cls) -> "Metrics":
        return cls(*(math.inf for _ in fields(cls)))


@dataclass(frozen=True)
class StepInfo:
    """One step of the reference, as python-control's ``step_info`` describes a step response:
    the output is measured from ``origin``, its value before the step (so the measures equal
    ``control.step_info(y - origin, T, yfinal=...)``), its final value in the stretch is the steady
    state, times count from the step in seconds when the sample time is known (in samples
    otherwise), overshoot and undershoot are in percent. Figures that do not exist (an output that
    ends where it started) are NaN."""

    start: int
    """The sample at which the reference steps."""
    origin: float
    """What the output is measured from: the reference before the step (at k = 0, y(0))."""
    RiseTime: float
    """From 10 % to 90 % of the steady-state value."""
    SettlingTime: float
    """Until the output stays within 2 % of the steady-state value; NaN if it never does."""
    SettlingMin: float
    """Least value after the rise."""
    SettlingMax: float
    """Largest value after the rise."""
    Overshoot: float
    """Percent of the steady-state value by which the output passes it."""
    Undershoot: float
    """Percent of the steady-state value by which the output first goes the wrong way."""
    Peak: float
    """Largest magnitude."""
    PeakTime: float
    """When the peak is first reached."""
    SteadyStateValue: float
    """The output's last value in the stretch."""


# The StepInfo fields for which a larger value is a worse step.
WORST_STEP_FIELDS = ("RiseTime", "SettlingTime", "Overshoot", "Undershoot")


def step_info(r: FloatArray, y: FloatArray, dt: float | None) -> tuple[StepInfo, ...]:
    """The :class:`StepInfo` of every step of the reference ``r`` in the output ``y`` (1-D arrays)."""
    return tuple(_step_info(start, origin, y[start:end] - origin, 1.0 if dt is None else dt)
                 for start, end, origin in _reference_steps(r, y))


def _step_info(start: int, origin: float, y: FloatArray, dt: float) -> StepInfo:
    """python-control's definitions, on the output measured from the step's origin."""
    steady = float(y[-1])
    if steady == 0.0 or not math.isfinite(steady):
        return StepInfo(start, origin, *(math.nan for _ in range(9)))
    sign = math.copysign(1.0, steady)
    rise_from = int(np.flatnonzero(sign * (y - RISE_FROM * steady) >= 0)[0])
    rise_to = int(np.flatnonzero(sign * (y - RISE_TO * steady) >= 0)[0])  # the last sample reaches it
    outside = np.flatnonzero(np.abs(y / steady - 1) >= SETTLING_BAND)
    settled = 0 if outside.size == 0 else int(outside[-1]) + 1
    beyond = float(abs((sign * y).max())) - abs(steady)
    lowest = float(y[int((sign * y).argmin())])
    peak = int(np.abs(y).argmax())
    return StepInfo(
        start=start,
        origin=origin,
        RiseTime=rise_to * dt - rise_from * dt,  # as differences of the time axis
        SettlingTime=settled * dt if settled < len(y) else math.nan,
        SettlingMin=min(float(y[rise_to:].min()), steady),
        SettlingMax=max(float(y[rise_to:].max()), steady),
        Overshoot=abs(100.0 * beyond / steady) if beyond > 0 else 0.0,
        Undershoot=-100.0 * lowest / steady if sign * lowest < 0 else 0.0,
        Peak=float(abs(y[peak])),
        PeakTime=peak * dt,
        SteadyStateValue=steady,
    )


def iae(error: FloatArray) -> float:
    """``Σₖ |e(k)|``, over every loop of a ``(n, dim)`` error too."""
    return float(np.abs(error).sum())


def ise(error: FloatArray) -> float:
    return float((error * error).sum())


def itae(error: FloatArray) -> float:
    return float((np.abs(error).T * np.arange(len(error))).sum())


def input_swing(u: FloatArray, y: FloatArray) -> float:
    """``Σₖ |u(k) − u(k−1)| · spread(y) / spread(u)``, summed over the loops: the input's total
    variation counted in output units, so that it does not depend on the units of u and y. The
    spread is the range between the 10th and the 90th percentile (the whole range where that is
    0): the levels a signal holds, not its brief peaks, so that kicks far beyond the levels the
    input needs cost what they move instead of widening the scale they are measured by. An input
    that alternates every sample swings many times its spread; 0 for a constant input."""
    total = 0.0
    for u_loop, y_loop in zip(u.reshape(len(u), -1).T, y.reshape(len(y), -1).T):
        span = _spread(u_loop)
        if span > 0.0:
            total += float(np.abs(np.diff(u_loop)).sum()) * _spread(y_loop) / span
    return total


def _spread(x: FloatArray) -> float:
    ordered = np.sort(x)
    if math.isnan(ordered[-1]):  # NaNs sort last
        return math.nan
    low, high = (_percentile(ordered, share / 100.0) for share in SPREAD_PERCENTILES)
    return high - low or float(ordered[-1] - ordered[0])


def _percentile(ordered: FloatArray, share: float) -> float:
    """``np.percentile``'s default (linear) interpolation, to the same bits, of a sorted array:
    about a tenth of its cost, which the tuner pays on every run."""
    place = (len(ordered) - 1) * share
    if place >= len(ordered) - 1:
        return float(ordered[-1])
    below = math.floor(place)
    low, high, weight = float(ordered[below]), float(ordered[below + 1]), place - below
    step = high - low
    # numpy's rounding: from the nearer end
    return high - step * (1.0 - weight) if weight >= 0.5 else low + step * weight


def input_reversals(u: FloatArray) -> float:
    """The share of the input's consecutive moves that turn back (0 for fewer than three samples):
    about 1 for an input that chatters, small for one that moves smoothly."""
    moves = np.diff(u, axis=0)
    return float(np.mean(moves[1:] * moves[:-1] < 0)) if len(moves) > 1 else 0.0


def loop_metrics(r: FloatArray, y: FloatArray, u: FloatArray) -> Metrics:
    """Metrics of one loop from 1-D arrays of equal length (at least one sample)."""
    error = r - y
    overshoots, settling, rise = [], [], []
    for start, end, origin in _reference_steps(r, y):
        size = r[start] - origin
        progress = (y[start:end] - origin) / size
        overshoots.append(max(0.0, float(progress.max()) - 1.0))
        settling.append(_settling_time(np.abs(progress - 1.0) > SETTLING_BAND))
        rise.append(_rise_time(progress))
    return Metrics(
        iae=iae(error),
        ise=ise(error),
        itae=itae(error),
        overshoot=max(overshoots, default=0.0),
        settling_time=max(settling, default=math.nan),
        rise_time=max(rise, default=math.nan),
        total_variation=float(np.abs(np.diff(u)).sum()),
        peak_u=float(np.abs(u).max()),
    )


def combine(per_loop: Sequence[Metrics]) -> Metrics:
    """All loops together: the sums add up, the other measures take the worst loop."""
    def worst(values: list[float]) -> float:
        return max((v for v in values if not math.isnan(v)), default=math.nan)

    def column(name: str) -> list[float]:
        return [getattr(m, name) for m in per_loop]

    return Metrics(
        iae=sum(column("iae")),
        ise=sum(column("ise")),
        itae=sum(column("itae")),
        overshoot=worst(column("overshoot")),
        settling_time=worst(column("settling_time")),
        rise_time=worst(column("rise_time")),
        total_variation=sum(column("total_variation")),
        peak_u=worst(column("peak_u")),
    )


def _settling_time(outside_band: NDArray[np.bool_]) -> float:
    late = np.flatnonzero(outside_band)
    if late.size == 0:
        return 0.0
    if late[-1] == len(outside_band) - 1:
        return math.inf
    return float(late[-1] + 1)


def _rise_time(progress: FloatArray) -> float:
    reached_from, reached_to = np.argmax(progress >= RISE_FROM), np.argmax(progress >= RISE_TO)
    return float(reached_to - reached_from) if progress[reached_to] >= RISE_TO else math.inf


def _reference_steps(r: FloatArray, y: FloatArray) -> Iterator[tuple[int, int, float]]:
    """(start, end, value before the step) of every stretch of constant reference that starts
    with a step of non-zero size."""
    starts = [0, *(np.flatnonzero(r[1:] != r[:-1]) + 1).tolist()]
    ends = [*starts[1:], len(r)]
    for start, end in zip(starts, ends):
        origin = float(y[0]) if start == 0 else float(r[start - 1])
        if r[start] != origin:
            yield start, end, origin
