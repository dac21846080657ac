"""How fast evaluations go: here, one after another, or side by side on an executor; and which
of the two ways of evaluating a population is the faster."""

from dataclasses import dataclass, field


@dataclass
class Rate:
    """The seconds that evaluations took."""

    evaluations: int = 0
    seconds: float = 0.0

    def add(self, evaluations: int, seconds: float) -> None:
        self.evaluations += evaluations
        self.seconds += seconds

    @property
    def seconds_each(self) -> float | None:
        return self.seconds / self.evaluations if self.evaluations else None


@dataclass
class WayChoice:
    """Whether to share the next population with the executor or evaluate it all here: the way
    with the fewer seconds per evaluation lately (a population's cost changes as the search goes
    on), each tried once first. The slower way is tried again after 2, 4, 8 … populations, in case
    it has become the faster, which bounds what the trying costs."""

    seconds_each: dict[bool, float | None] = field(default_factory=lambda: {True: None, False: None})
    interval: int = 2
    since_tried: int = 0

    def share(self) -> bool:
        shared, alone = self.seconds_each[True], self.seconds_each[False]
        if shared is None or alone is None:
            return shared is None
        faster = shared <= alone
        self.since_tried += 1
        if self.since_tried < self.interval:
            return faster
        self.since_tried, self.interval = 0, 2 * self.interval
        return not faster

    def measured(self, shared: bool, seconds_each: float) -> None:
        last = self.seconds_each[shared]
        self.seconds_each[shared] = seconds_each if last is None else 0.5 * (last + seconds_each)
