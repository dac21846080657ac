"""The band around the reference that a loop which has run away leaves.

The largest change a run has asked of its loop by sample k is the span of the first output and
the reference up to k: max − min of {y(0), r(0), …, r(k)}, per loop. A loop runs away once its
error leaves ``DIVERGENCE_BAND`` times that span, ``abs(y(k) − r(k)) > 10 · span(k)``: an
overshoot of 1000 % of the largest step it was asked to make. A run that starts at its reference and holds it
(span 0: a disturbance-rejection run) has no band until the reference moves; its output leaves
it only by ceasing to be finite.
"""

from dataclasses import dataclass, field

import numpy as np

from ovik.sim.interfaces import FloatArray

__all__ = ["DIVERGENCE_BAND", "Band", "band_exit"]

DIVERGENCE_BAND = 10.0


@dataclass
class Band:
    """The band of one run, fed its samples in order, chunk by chunk: carries the span so far,
    per loop (lists of floats, which the Python loop's fast path compares without arrays)."""

    low: list[float] = field(default_factory=list)
    high: list[float] = field(default_factory=list)

    def exit_of_floats(self, r: list[float], y: list[float]) -> tuple[int, str] | None:
        """:meth:`exit` of a single loop's samples as the Python loop keeps them. A chunk whose
        errors cannot exceed the band at its start is told by four passes over the lists, a
        tenth of the cost of making arrays of them (the tuner asks this of every chunk it runs)."""
        if not y:
            return None
        if not self.low:
            self.low, self.high = [min(y[0], r[0])], [max(y[0], r[0])]
        low_r, high_r = min(r), max(r)
        low, high = self.low[0], self.high[0]
        if max(max(y) - low_r, high_r - min(y)) <= DIVERGENCE_BAND * (high - low):
            self.low[0], self.high[0] = min(low, low_r), max(high, high_r)
            return None
        return self.exit(np.array(r, dtype=np.float64), np.array(y, dtype=np.float64))

    def exit(self, r: FloatArray, y: FloatArray) -> tuple[int, str] | None:
        """The first of these samples (counted from the chunk's start) outside the band and what
        it was, or None."""
        if len(y) == 0:
            return None
        r2, y2 = r.reshape(len(r), -1), y.reshape(len(y), -1)
        error = np.abs(y2 - r2)
        if not self.low:
            self.low = np.minimum(y2[0], r2[0]).tolist()
            self.high = np.maximum(y2[0], r2[0]).tolist()
        start_low, start_high = np.array(self.low), np.array(self.high)
        # The span only grows: within the span at the chunk's start, no sample can be outside.
        if not (error > DIVERGENCE_BAND * (start_high - start_low)).any():
            self.low = np.minimum(start_low, r2.min(axis=0)).tolist()
            self.high = np.maximum(start_high, r2.max(axis=0)).tolist()
            return None
        low = np.minimum(np.minimum.accumulate(r2, axis=0), start_low)
        high = np.maximum(np.maximum.accumulate(r2, axis=0), start_high)
        span = high - low
        outside = (error > DIVERGENCE_BAND * span) & (span > 0.0)
        self.low, self.high = low[-1].tolist(), high[-1].tolist()
        rows = np.flatnonzero(outside.any(axis=1))
        if not rows.size:
            return None
        k = int(rows[0])
        loop = int(np.flatnonzero(outside[k])[0])
        where = f" of loop {loop}" if r2.shape[1] > 1 else ""
        return k, (f"the error{where} |y − r| = {error[k, loop]:.4g} left the band of {DIVERGENCE_BAND:g} × the "
                   f"largest change asked so far ({span[k, loop]:.4g})")


def band_exit(r: FloatArray, y: FloatArray) -> tuple[int, str] | None:
    """:meth:`Band.exit` of a whole run. The tuner asks it of thousands of runs, most of which
    stay within the span of their first sample: that takes one pass over the run."""
    if len(y) and y.ndim == 1:
        first_span = abs(float(y[0]) - float(r[0]))
        if float(np.abs(y - r).max()) <= DIVERGENCE_BAND * first_span:
            return None
    return Band().exit(r, y)
