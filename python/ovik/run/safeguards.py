"""The safeguards' settings and the rules they apply each sample: which data is bad, and how far MV may move."""

import math
from collections.abc import Sequence
from dataclasses import dataclass

from ovik.run.transport import Sample


@dataclass(frozen=True)
class Safeguards:
    """The rules that judge each sample and bound what the runner writes.

    Parameters
    ----------
    hold_limit : int, default 5
        Bad samples in a row (bad data, or a controller that gave no finite MV) during which the
        last MV is held; the next one writes ``safe_mv``.
    safe_mv : tuple of float, optional
        One MV per loop, written after ``hold_limit`` bad samples and when the run stops. Without
        it the last MV stays.
    rate_limit : float, optional
        Largest change of MV per sample, also from the plant's MV when control resumes
        (default: none).
    stale_periods : float, default 3
        A PV whose source timestamp is older than this many periods is bad data; 0 switches the
        test off, for sources whose clock is not synchronised with this machine.
    connection_timeout : float, default 10
        Seconds the connection may stay lost, or its writes refused, before the run stops.
    frozen_after : int, optional
        This many samples in a row with exactly the same PV are bad data, from the last of them on
        (default: no test, since a noise-free PV is constant at rest). At least 2.

    Raises
    ------
    ValueError, TypeError
        A setting out of its range, or ``safe_mv`` not a tuple of finite numbers; the message
        names the setting.

    Examples
    --------
    >>> from ovik.run import Safeguards
    >>> Safeguards(hold_limit=3, safe_mv=(0.0,), rate_limit=0.05, frozen_after=20).frozen_after
    20
    """

    hold_limit: int = 5
    safe_mv: tuple[float, ...] | None = None
    rate_limit: float | None = None
    stale_periods: float = 3.0
    connection_timeout: float = 10.0
    frozen_after: int | None = None

    def __post_init__(self) -> None:
        if self.hold_limit < 0:
            raise ValueError(f"hold_limit must be 0 or more, got {self.hold_limit}")
        if self.rate_limit is not None and not self.rate_limit > 0:
            raise ValueError(f"rate_limit must be positive, got {self.rate_limit}")
        if not self.stale_periods >= 0:
            raise ValueError(f"stale_periods must be 0 or more, got {self.stale_periods}")
        frozen = self.frozen_after
        if frozen is not None and (not isinstance(frozen, int) or isinstance(frozen, bool) or frozen < 2):
            raise ValueError(f"frozen_after must be an integer of 2 or more, got {self.frozen_after!r}")
        if not self.connection_timeout > 0:
            raise ValueError(f"connection_timeout must be positive, got {self.connection_timeout}")
        if self.safe_mv is not None and not isinstance(self.safe_mv, (tuple, list)):
            raise TypeError(f"safe_mv must be a tuple of MVs, one per loop, got {type(self.safe_mv).__name__}")
        if self.safe_mv is not None and not all(math.isfinite(v) for v in self.safe_mv):
            raise ValueError(f"safe_mv must be finite, got {list(self.safe_mv)}")


def fault(sample: Sample, now: float, max_age: float) -> str | None:
    """What makes ``sample`` bad data, ``None`` when it is good: not finite, a status that is not
    Good, or (when ``max_age`` > 0 and the source gives one) a source timestamp older than
    ``max_age`` seconds."""
    if not math.isfinite(sample.value):
        return f"{sample.value!r}"
    if not sample.good:
        return "status not Good"
    if max_age > 0 and sample.timestamp is not None and now - sample.timestamp > max_age:
        return f"stale (its source timestamp {now - sample.timestamp:.1f} s old)"
    return None


def outside(value: float, limits: tuple[float, float] | None) -> bool:
    return limits is not None and not limits[0] <= value <= limits[1]


class Repeats:
    """Counts, per loop, how many samples in a row have exactly the same PV."""

    def __init__(self, dim: int) -> None:
        self.last, self.count = [math.nan] * dim, [0] * dim

    def see(self, values: Sequence[float]) -> list[int]:
        self.count = [count + 1 if value == last else 1 for value, last, count in zip(values, self.last, self.count)]
        self.last = list(values)
        return self.count


def limit(u: float, last: float, low: float | None, high: float | None, rate: float | None) -> float:
    """``u`` clamped to the bounds, then to ``rate`` around the last MV written."""
    if rate is not None:
        u = min(max(u, last - rate), last + rate)
    if low is not None:
        u = max(u, low)
    if high is not None:
        u = min(u, high)
    return u


def limit_all(u: Sequence[float], last: Sequence[float], bounds: Sequence[tuple[float | None, float | None]],
              rate: float | None) -> list[float]:
    return [limit(ui, li, low, high, rate) for ui, li, (low, high) in zip(u, last, bounds, strict=True)]
