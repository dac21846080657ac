"""The search's restarts side by side on an executor, each task a whole restart (global search and
refinement) on a worker: a round trip to the executor is paid once per restart, not once per
population or per point, and the calling process only waits.

A restart out there stops by itself at the search's deadline and at its share of the evaluations,
and on Ctrl-C through a stop flag that it reads every STOP_POLL_SECONDS. It sends its trials back
as it goes, every FEED_SECONDS, so that a worker that dies (a terminal's Ctrl-C also reaches the
workers of a LocalCluster started from it) takes only its last trials with it. Flag and queue are
shared by the executor's own means: a Dask Event and Queue, a threading.Event and a queue.Queue for
a thread pool, a multiprocessing manager's for any other executor (whose processes must then run
on this machine)."""

import concurrent.futures
import contextlib
import itertools
import math
import multiprocessing
import os
import queue
import threading
import time
import uuid
from collections.abc import Iterator
from dataclasses import dataclass
from typing import Any, Protocol

import numpy as np

from ovik.sim.tuning.score import ClosedLoopScore, Outcome
from ovik.sim.tuning.search import Limits, Restart, Schedule, Search, Stop, StopReason, Trial
from ovik.sim.tuning.search_space import SearchSpace

__all__: list[str] = []

# How often a restart out there reads the stop flag (a Dask Event asks the scheduler: about a
# millisecond) and sends its new trials (a put to a Dask Queue: a few milliseconds).
STOP_POLL_SECONDS = 0.1
FEED_SECONDS = 0.5
# How often the calling process looks at the clock, for Ctrl-C and for trials.
WAIT_SLICE_SECONDS = 0.1
# A restart out there ends within about one run of the deadline or of a stop; one that has not
# after this long (its worker died) is given up.
GRACE_SECONDS = 2.0


class Flag(Protocol):
    def set(self) -> None: ...

    def is_set(self) -> bool: ...


@dataclass(frozen=True)
class Feed:
    """Trials of a restart out there, sent back as it goes."""

    restart: int
    trials: list[Trial]
    first_failure: Outcome | None
    """Holds the restart's first exception of a plant, sent once, if it pickles (see Outcome.__reduce__)."""
    longest_seconds: float


class Feeds:
    """Over a Dask Queue (``dask``), a queue.Queue or a multiprocessing manager's Queue."""

    def __init__(self, feeds: Any, dask: bool = False) -> None:
        self.feeds, self.dask = feeds, dask

    def put(self, feed: Feed) -> None:
        self.feeds.put(feed)

    def drain(self) -> list[Feed]:
        """What is in the queue now, without waiting."""
        if self.dask:
            return list(self.feeds.get(batch=True))
        drained = []
        with contextlib.suppress(queue.Empty):
            while True:
                drained.append(self.feeds.get_nowait())
        return drained


@dataclass(frozen=True)
class Link:
    """What the calling process shares with the restarts out there."""

    flag: Flag
    feeds: Feeds


class PolledStop:
    """A stop request read from a flag that may be costly to read: read at most every STOP_POLL_SECONDS."""

    def __init__(self, flag: Flag) -> None:
        self.flag = flag
        self.read_at = -math.inf
        self.seen = False

    @property
    def requested(self) -> bool:
        now = time.perf_counter()
        if not self.seen and now - self.read_at >= STOP_POLL_SECONDS:
            self.read_at, self.seen = now, self.flag.is_set()
        return self.seen

    def __getstate__(self) -> dict[str, Any]:
        return {"flag": self.flag, "read_at": -math.inf, "seen": False}  # perf_counter's clock stays here


@dataclass(frozen=True)
class RestartOrder:
    number: int
    restart: Restart
    rng: np.random.Generator
    wall_deadline: float | None
    """On time.time's clock, which the machines of a cluster share (perf_counter's is per machine)."""
    max_evaluations: int | None
    longest_seconds: float
    link: Link


class _Feeder:
    """Sends the new trials of a restart out there every FEED_SECONDS, and at its end."""

    def __init__(self, order: RestartOrder) -> None:
        self.order = order
        self.sent, self.sent_at, self.failure_sent = 0, time.perf_counter(), False
        self.search: Search | None = None

    def show(self, evaluations: int, best: float) -> None:
        if time.perf_counter() - self.sent_at >= FEED_SECONDS:
            self.send()

    def close(self) -> None:
        self.send()

    def send(self) -> None:
        search = self.search
        assert search is not None
        failure = None
        if search.first_exception is not None and not self.failure_sent:
            failure, self.failure_sent = Outcome(math.inf, None, search.first_exception), True
        self.order.link.feeds.put(Feed(self.order.number, search.history[self.sent:], failure,
                                       search.longest_seconds))
        self.sent, self.sent_at = len(search.history), time.perf_counter()


def run_restart(score: ClosedLoopScore, space: SearchSpace, order: RestartOrder) -> None:
    """An executor's task: one restart of the search, its trials fed back."""
    deadline = (None if order.wall_deadline is None
                else time.perf_counter() + (order.wall_deadline - time.time()))
    feeder = _Feeder(order)
    search = feeder.search = Search(score, space, feeder,
                                    Limits(order.max_evaluations, deadline, PolledStop(order.link.flag)))
    search.longest_seconds = order.longest_seconds
    with contextlib.suppress(Stop):
        search.restart(order.rng, order.restart)
    feeder.close()


@dataclass
class _Out:
    """A restart out there, its share of the evaluations (None: not limited), its trials received."""

    restart: Restart
    share: int | None
    received: int = 0


def run_restarts_on_executor(search: Search, rng: np.random.Generator,
                             executor: concurrent.futures.Executor) -> StopReason:
    """Restarts on ``executor``, as many at once as it runs tasks at once, while budget is left; why
    the search stopped. Each restart gets its own random stream, and when the evaluations are
    limited an even share of those not yet given out."""
    slots = executor_slots(executor) or os.cpu_count() or 1
    schedule = Schedule(search.first_size)
    limits = search.limits
    numbers = itertools.count()
    out: dict[int, _Out] = {}
    tasks: dict[concurrent.futures.Future[None], int] = {}
    reason: StopReason | None = None
    give_up_at, flagged = math.inf, False
    with shared_link(executor) as link:
        try:
            while True:
                if reason is None and (reason := search.stop_reason()) is None:
                    while len(tasks) < slots and (share := _evaluations_share(search, out, slots)) != 0:
                        restart, number = schedule.next(), next(numbers)
                        schedule.add(restart, restart.screened)  # counted as its screening until it ends
                        wall_deadline = (None if limits.deadline is None
                                         else time.time() + limits.deadline - time.perf_counter())
                        order = RestartOrder(number, restart, rng.spawn(1)[0], wall_deadline, share,
                                             search.longest_seconds, link)
                        out[number] = _Out(restart, share)
                        tasks[executor.submit(run_restart, search.score, search.space, order)] = number
                if limits.interrupt.requested and not flagged:
                    link.flag.set()
                    give_up_at, flagged = math.inf, True  # the grace counts from the stop
                if reason is not None and give_up_at == math.inf:
                    give_up_at = time.perf_counter() + GRACE_SECONDS + 2.0 * search.longest_seconds
                if not tasks or time.perf_counter() >= give_up_at:
                    for task in tasks:
                        task.cancel()
                    _receive(search, link.feeds, out)
                    assert reason is not None
                    return reason
                done, _ = concurrent.futures.wait(tasks, timeout=WAIT_SLICE_SECONDS,
                                                  return_when=concurrent.futures.FIRST_COMPLETED)
                _receive(search, link.feeds, out)  # a restart feeds its last trials before its task ends
                for task in done:
                    ended = out.pop(tasks.pop(task))
                    schedule.add(ended.restart, ended.received - ended.restart.screened)
                    error = None if task.cancelled() else task.exception()
                    if error is not None and not flagged:
                        raise error  # the executor's (a plant's exceptions are trials)
                search.progress.show(len(search.history), search.best_score)
        finally:
            if tasks:  # left out there: given up, or the search ends in an error or a second Ctrl-C
                link.flag.set()
            search.progress.close()


def _evaluations_share(search: Search, out: dict[int, _Out], slots: int) -> int | None:
    """The evaluations for the next restart: an even share of those not yet given out (None: not limited)."""
    limit = search.limits.max_evaluations
    if limit is None:
        return None
    promised = sum(running.share - running.received for running in out.values() if running.share is not None)
    return max(0, math.ceil((limit - len(search.history) - promised) / (slots - len(out))))


def _receive(search: Search, feeds: Feeds, out: dict[int, _Out]) -> None:
    for feed in feeds.drain():
        out[feed.restart].received += len(feed.trials)
        for trial in feed.trials:
            search.record(trial)
        if search.first_exception is None and feed.first_failure is not None:
            search.first_exception = feed.first_failure.exception
        search.longest_seconds = max(search.longest_seconds, feed.longest_seconds)


@contextlib.contextmanager
def shared_link(executor: concurrent.futures.Executor) -> Iterator[Link]:
    """A stop flag and a queue of trials that the executor's tasks reach."""
    client = _dask_client(executor)
    if client is not None:
        from distributed import Event, Queue

        name = f"ovik-tune-{uuid.uuid4().hex}"
        event = Event(name, client=client)  # type: ignore[no-untyped-call]
        feeds = Queue(name, client=client)  # type: ignore[no-untyped-call]
        try:
            yield Link(event, Feeds(feeds, dask=True))
        finally:  # the scheduler forgets them, but a set flag stays for restarts still out there
            feeds.close()  # type: ignore[no-untyped-call]
            if not event.is_set():  # type: ignore[no-untyped-call]
                event.clear()  # type: ignore[no-untyped-call]
    elif isinstance(executor, concurrent.futures.ThreadPoolExecutor):
        yield Link(threading.Event(), Feeds(queue.Queue()))
    else:
        with multiprocessing.Manager() as manager:
            yield Link(manager.Event(), Feeds(manager.Queue()))


def executor_slots(executor: concurrent.futures.Executor) -> int | None:
    """How many tasks the executor runs at once, where it tells: a Dask client's executor (the
    threads of the cluster's workers now) and the standard pools; None for any other."""
    client = _dask_client(executor)
    slots = sum(client.nthreads().values()) if client is not None else getattr(executor, "_max_workers", None)
    return slots if isinstance(slots, int) and slots > 0 else None


def _dask_client(executor: concurrent.futures.Executor) -> Any:
    # Neither a Dask client's executor nor the standard pools say in their public interface how
    # many tasks they run at once; both have held these attributes for years.
    client = getattr(executor, "_client", None)
    return client if client is not None and callable(getattr(client, "nthreads", None)) else None
