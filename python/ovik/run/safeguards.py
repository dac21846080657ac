"""The safeguards' settings and the two rules they apply each sample."""

import math
from collections.abc import Sequence
from dataclasses import dataclass

from ovik.run.transport import Sample


@dataclass(frozen=True)
class Safeguards:
    """``hold_limit``: bad samples in a row before ``safe_mv`` (one value per loop) is written;
    without ``safe_mv`` the last MV stays. ``rate_limit``: largest MV change per sample (``None``:
    none). ``stale_periods``: a PV whose source timestamp is older than this many periods is bad
    (0 switches the test off, for sources whose clock is not synchronised with this machine).
    ``connection_timeout``: seconds the connection may fail (nothing read, or writes refused)
    before the run stops."""

    hold_limit: int = 5
    safe_mv: tuple[float, ...] | None = None
    rate_limit: float | None = None
    stale_periods: float = 3.0
    connection_timeout: float = 10.0

    def __post_init__(self) -> None:
        if self.hold_limit < 0:
            raise ValueError(f"hold_limit must be 0 or more, got {self.hold_limit}")
        if self.rate_limit is not None and not self.rate_limit > 0:
            raise ValueError(f"rate_limit must be positive, got {self.rate_limit}")
        if not self.stale_periods >= 0:
            raise ValueError(f"stale_periods must be 0 or more, got {self.stale_periods}")
        if not self.connection_timeout > 0:
            raise ValueError(f"connection_timeout must be positive, got {self.connection_timeout}")
        if self.safe_mv is not None and not isinstance(self.safe_mv, (tuple, list)):
            raise TypeError(f"safe_mv must be a tuple of MVs, one per loop, got {type(self.safe_mv).__name__}")
        if self.safe_mv is not None and not all(math.isfinite(v) for v in self.safe_mv):
            raise ValueError(f"safe_mv must be finite, got {list(self.safe_mv)}")


def is_good(sample: Sample, now: float, max_age: float) -> bool:
    """Finite, Good status, and (when ``max_age`` > 0 and the source gives one) a source timestamp
    no older than ``max_age`` seconds."""
    if not (sample.good and math.isfinite(sample.value)):
        return False
    return max_age <= 0 or sample.timestamp is None or now - sample.timestamp <= max_age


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
