"""How fast evaluations go: here, one after another, or side by side on an executor; how many an
executor runs at once; and which of the two ways of evaluating a population is the faster."""

import concurrent.futures
from dataclasses import dataclass, field

__all__: list[str] = []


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
    that lately did more work per second, counted as the processor seconds the evaluations took
    (here and in the executor's tasks) per second the population took. Counted so, populations
    of cheap and of costly evaluations (a late population's trials mostly stop early) compare
    fairly. Each way is tried once first; the slower one is tried again after 2, 4, 8 …
    populations, in case it has become the faster, which bounds what the trying costs."""

    work_per_second: dict[bool, float | None] = field(default_factory=lambda: {True: None, False: None})
    interval: int = 2
    since_tried: int = 0

    def share(self) -> bool:
        shared, alone = self.work_per_second[True], self.work_per_second[False]
        if shared is None or alone is None:
            return shared is None
        faster = shared >= alone
        self.since_tried += 1
        if self.since_tried < self.interval:
            return faster
        self.since_tried, self.interval = 0, 2 * self.interval
        return not faster

    def measured(self, shared: bool, work_per_second: float) -> None:
        last = self.work_per_second[shared]
        self.work_per_second[shared] = work_per_second if last is None else 0.5 * (last + work_per_second)


def executor_slots(executor: concurrent.futures.Executor) -> int | None:
    """How many tasks the executor runs at once, where it tells: a Dask client's executor (the
    threads of the cluster's workers now) and the standard pools; None for any other."""
    # Neither kind says so in its public interface; both have held these attributes for years.
    client = getattr(executor, "_client", None)
    if client is not None and callable(getattr(client, "nthreads", None)):
        slots = sum(client.nthreads().values())
    else:
        slots = getattr(executor, "_max_workers", None)
    return slots if isinstance(slots, int) and slots > 0 else None
