"""The search's status line: evaluations, the best score, the time left."""

from ovik.sim.status_line import StatusLine

__all__: list[str] = []


class Progress:
    """``enabled``: True always, False never, None when stderr is a terminal."""

    def __init__(self, enabled: bool | None, time_budget: float | None, max_evaluations: int | None) -> None:
        self.line = StatusLine(enabled)
        self.time_budget, self.max_evaluations = time_budget, max_evaluations

    def show(self, evaluations: int, best: float) -> None:
        self.line.show(lambda elapsed: f"tune: {evaluations} evaluations, best {best:.6g}, "
                                       f"{self._time_left(evaluations, elapsed)}")

    def close(self) -> None:
        self.line.close()

    def _time_left(self, evaluations: int, elapsed: float) -> str:
        left = [self.time_budget - elapsed] if self.time_budget is not None else []
        if self.max_evaluations is not None and evaluations:
            left.append((self.max_evaluations - evaluations) * elapsed / evaluations)
        return f"{max(0.0, min(left)):.0f} s left" if left else "until converged"
