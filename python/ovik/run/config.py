"""How a run goes: its period, files, setpoints, limits and safeguards, checked when given."""

import math
import os
from dataclasses import dataclass, field

from ovik.run.controller import Bounds
from ovik.run.safeguards import Safeguards
from ovik.run.scheduling import check_priority


@dataclass(frozen=True)
class RunConfig:
    """How a run goes: its period, files, setpoints, limits and safeguards.

    Parameters
    ----------
    period : float
        Seconds per sample.
    log : str or pathlib.Path
        The CSV log, one row per period; created (an existing file is refused) or, with
        ``resume``, appended to.
    setpoint : tuple of float, optional
        Constant setpoints, one per loop, when the transport reads none.
    duration : float, optional
        Seconds to run (default: until stopped).
    safeguards : Safeguards
        Hold limit, safe MV, rate limit and the tests of bad data.
    bounds : tuple, optional
        The MV bounds, one (low, high) pair per loop; ``None`` is no bound (default: the single-loop
        controller's own ``u_min`` and ``u_max``).
    checkpoint : str or pathlib.Path, optional
        The pickle of the running controller, rewritten atomically every ``checkpoint_every``
        samples and at the stop.
    checkpoint_every : int, default 100
        Samples between checkpoints.
    resume : bool, optional
        Go on from ``checkpoint`` and append to ``log`` (default: a new run).
    io_timeout : float, optional
        Seconds a read or write may take before the connection counts as lost (default: 4
        periods, at least 0.5 s).
    realtime_priority : int, optional
        Run the loop under real-time scheduling (SCHED_FIFO) at this priority, 1 to 99, for small
        jitter on a busy machine (default: normal scheduling); see :mod:`ovik.run.scheduling`.
    pv_limits : tuple, optional
        The range a plausible PV lies in, one (low, high) pair per loop; a PV outside it is bad data
        (default: any finite PV).
    quiet : bool, optional
        No event lines and no status line on stderr (default: both).

    Raises
    ------
    ValueError, TypeError
        A setting out of its range or of the wrong kind; the message names it.

    Examples
    --------
    >>> from ovik.run import RunConfig, Safeguards
    >>> config = RunConfig(period=0.1, log="run.csv", setpoint=(1.0,), pv_limits=((-0.5, 2.0),),
    ...                    safeguards=Safeguards(safe_mv=(0.0,), rate_limit=0.05))
    >>> config.pv_limits
    ((-0.5, 2.0),)
    """

    period: float
    log: str | os.PathLike[str]
    setpoint: tuple[float, ...] = ()
    duration: float | None = None
    safeguards: Safeguards = field(default_factory=Safeguards)
    bounds: tuple[Bounds, ...] | None = None
    checkpoint: str | os.PathLike[str] | None = None
    checkpoint_every: int = 100
    resume: bool = False
    io_timeout: float | None = None
    realtime_priority: int | None = None
    pv_limits: tuple[tuple[float, float], ...] | None = None
    quiet: bool = False

    def __post_init__(self) -> None:
        if not (math.isfinite(self.period) and self.period > 0):
            raise ValueError(f"period must be a positive number of seconds, got {self.period}")
        if self.duration is not None and not self.duration >= 0:
            raise ValueError(f"duration must be 0 or more, got {self.duration}")
        if self.checkpoint_every < 1:
            raise ValueError(f"checkpoint_every must be 1 or more, got {self.checkpoint_every}")
        if self.resume and self.checkpoint is None:
            raise ValueError("resume needs a checkpoint file")
        if not isinstance(self.setpoint, (tuple, list)):
            raise TypeError(f"setpoint must be a tuple of setpoints, one per loop, got {type(self.setpoint).__name__}")
        if not all(math.isfinite(value) for value in self.setpoint):
            raise ValueError(f"setpoint must be finite, got {list(self.setpoint)}")
        for name, ranges in (("bounds", self.bounds), ("pv_limits", self.pv_limits)):
            if ranges is not None and not isinstance(ranges, (tuple, list)):
                raise TypeError(f"{name} must be a tuple of (low, high) pairs, one per loop, "
                                f"got {type(ranges).__name__}")
            for loop, pair in enumerate(ranges or (), start=1):
                if not (isinstance(pair, (tuple, list)) and len(pair) == 2):
                    raise TypeError(f"{name}: loop {loop}'s {pair!r} is not a (low, high) pair")
                low, high = pair
                # None is no bound; a NaN would silently be none too.
                if any(value is not None and math.isnan(value) for value in (low, high)) or (
                        low is not None and high is not None and not low < high):
                    raise ValueError(f"{name}: loop {loop}'s ({low}, {high}) must have low < high")
        if self.io_timeout is not None and not (math.isfinite(self.io_timeout) and self.io_timeout > 0):
            raise ValueError(f"io_timeout must be a positive number of seconds, got {self.io_timeout}")
        check_priority(self.realtime_priority)
