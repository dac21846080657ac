"""A one-line progress display on stderr for a search that takes more than a second."""

import sys
import time

__all__: list[str] = []

SHOW_AFTER_SECONDS = 1.0
REDRAW_EVERY_SECONDS = 0.25


class Progress:
    """``enabled``: True always, False never, None when stderr is a terminal."""

    def __init__(self, enabled: bool | None, time_budget: float | None, max_evaluations: int | None) -> None:
        self.enabled = sys.stderr.isatty() if enabled is None else enabled
        self.time_budget, self.max_evaluations = time_budget, max_evaluations
        self.started = time.perf_counter()
        self.drawn_at: float | None = None

    def show(self, evaluations: int, best: float) -> None:
        now = time.perf_counter()
        elapsed = now - self.started
        if not self.enabled or elapsed < SHOW_AFTER_SECONDS:
            return
        if self.drawn_at is not None and now - self.drawn_at < REDRAW_EVERY_SECONDS:
            return
        self.drawn_at = now
        line = f"tune: {evaluations} evaluations, best {best:.6g}, {self._time_left(evaluations, elapsed)}"
        print(f"\r{line:<72}", end="", file=sys.stderr, flush=True)

    def close(self) -> None:
        if self.drawn_at is not None:
            print("\r" + " " * 72 + "\r", end="", file=sys.stderr, flush=True)

    def _time_left(self, evaluations: int, elapsed: float) -> str:
        left = [self.time_budget - elapsed] if self.time_budget is not None else []
        if self.max_evaluations is not None and evaluations:
            left.append((self.max_evaluations - evaluations) * elapsed / evaluations)
        return f"{max(0.0, min(left)):.0f} s left" if left else "until converged"
