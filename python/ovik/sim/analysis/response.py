"""What a closed-loop run leaves behind: its signals, its metrics, its figure."""

import math
from dataclasses import dataclass
from functools import cached_property
from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np

from ovik.sim.analysis.metrics import WORST_STEP_FIELDS, Metrics, StepInfo, combine, loop_metrics, step_info
from ovik.sim.interfaces import FloatArray

if TYPE_CHECKING:
    from matplotlib.figure import Figure

__all__ = ["Response"]


@dataclass(frozen=True, eq=False)
class Response:
    """Signals of one run, sample k in row k.

    ``y``, ``r`` and ``u`` have shape ``(n,)`` for a single loop and ``(n, dim)`` for a
    multi-loop plant, where n is the number of samples that ran: ``steps``, or fewer when the
    run diverged. ``y`` is the plant output before measurement noise. ``phi`` holds the
    controller's estimate after each sample: ``(n, components)`` for a single loop,
    ``(n, layers, dim, dim)`` for a multi-loop controller; ``None`` when not recorded.
    ``dt`` is the sample time in seconds, when known.
    """

    y: FloatArray
    r: FloatArray
    u: FloatArray
    phi: FloatArray | None
    steps: int
    diverged_at: int | None
    """The sample whose output or input was not finite (or overflowed); None if the run completed."""
    estimate_labels: tuple[str, ...] = ()
    dt: float | None = None

    @property
    def diverged(self) -> bool:
        return self.diverged_at is not None

    @property
    def dim(self) -> int:
        """Number of loops."""
        return 1 if self.y.ndim == 1 else int(self.y.shape[1])

    @property
    def error(self) -> FloatArray:
        return self.r - self.y

    @property
    def time(self) -> FloatArray:
        """The time of each sample: k·dt in seconds, or k when the sample time is not known."""
        return np.arange(len(self.y), dtype=np.float64) * (1.0 if self.dt is None else self.dt)

    def step_info(self, loop: int = 0) -> tuple[StepInfo, ...]:
        """Every step of the reference of ``loop`` in python-control's ``step_info`` conventions
        (times in seconds when ``dt`` is known, in samples otherwise)."""
        return step_info(self._loop_signal(self.r, loop), self._loop_signal(self.y, loop), self.dt)

    def worst_step_info(self, loop: int = 0) -> dict[str, float]:
        """The largest ``RiseTime``, ``SettlingTime``, ``Overshoot`` and ``Undershoot`` over the
        steps of ``loop`` (NaN without steps; a step that never settles makes SettlingTime NaN)."""
        steps = self.step_info(loop)
        return {name: max((getattr(step, name) for step in steps), default=math.nan,
                          key=lambda value: math.inf if math.isnan(value) else value) for name in WORST_STEP_FIELDS}

    def _loop_signal(self, signal: FloatArray, loop: int) -> FloatArray:
        if not 0 <= loop < self.dim:
            raise ValueError(f"loop must be in [0, {self.dim}), got {loop}")
        return signal if self.dim == 1 else signal[:, loop]

    @cached_property
    def loop_metrics(self) -> tuple[Metrics, ...]:
        """Metrics of each loop; every measure is inf for a run that diverged."""
        if self.diverged or len(self.y) == 0:
            return tuple(Metrics.of_diverged_run() for _ in range(self.dim))
        if self.dim == 1:
            return (loop_metrics(self.r, self.y, self.u),)
        return tuple(loop_metrics(r, y, u) for r, y, u in zip(self.r.T, self.y.T, self.u.T))

    @cached_property
    def metrics(self) -> Metrics:
        """All loops together: IAE, ISE, ITAE and total variation summed, the rest the worst loop."""
        return combine(self.loop_metrics)

    def summary(self) -> str:
        m = self.metrics
        state = f"diverged at k = {self.diverged_at}" if self.diverged else f"{self.steps} samples"
        return (f"{state}: IAE {m.iae:.4g}, ISE {m.ise:.4g}, ITAE {m.itae:.4g}, overshoot {100 * m.overshoot:.3g} %, "
                f"settling {m.settling_time:g}, rise {m.rise_time:g} samples, "
                f"input variation {m.total_variation:.4g}, peak |u| {m.peak_u:.4g}")

    def plot(self, title: str = "", *, layer: int = 0, path: str | Path | None = None) -> "Figure":
        """Reference and output, input, and estimate over time in one column (needs matplotlib).

        ``layer`` picks the estimate layer shown for a multi-loop controller (0 = the first;
        the full form stores its output layers first). With ``path`` the figure is also saved, in
        the format its suffix names.
        """
        from ovik.sim.analysis.figures import Column, draw_columns, save

        figure = draw_columns([Column(self, title, layer)], suptitle="")
        if path is not None:
            save(figure, Path(path))
        return figure

