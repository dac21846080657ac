"""Independent searches ("streams") on this machine's cores: each a whole serial search (restarts
and all) of one score on one process, with its own random stream, its own share of the
evaluations and its own time, its trials fed back as it goes (the link of ovik.sim.tuning.restarts_on_executor).

What a stream does depends only on its order, never on when the others end: with evaluation
limits, a set of streams gives the same trials for the same seed and worker count, which are
recorded in stream order. ``tune`` runs one score on every worker this way; the structure search
runs many scores, a few streams of each.

The processes are forked for each search, from this process as it is then: a plant defined in a
script without a ``__main__`` guard, or since the last search, reaches them as it is (forking
them takes about 20 ms for eight). They ignore Ctrl-C, which stops them through the link's flag.
"""

import concurrent.futures
import contextlib
import math
import multiprocessing
import signal
import time
import warnings
from collections.abc import Iterator, Sequence
from dataclasses import dataclass, field, replace
from typing import Any

import numpy as np

from ovik.sim.tuning.restarts_on_executor import WAIT_SLICE_SECONDS, Feeds, Link, PolledStop, _Feeder
from ovik.sim.tuning.score import ClosedLoopScore
from ovik.sim.tuning.search import Limits, Search, StopRequest, Trial
from ovik.sim.tuning.search_space import SearchSpace

__all__: list[str] = []

# A stream ends within about one run of its time; one that has not after this long (its process
# died) is given up.
GRACE_SECONDS = 2.0


@dataclass(frozen=True)
class StreamOrder:
    """One stream: its score and space, random stream, evaluations (None: not limited), seconds
    from its own start (None: until the shared deadline), the points it starts from."""

    number: int
    """Its place in the orders."""
    score: ClosedLoopScore
    space: SearchSpace
    rng: np.random.Generator
    max_evaluations: int | None
    seconds: float | None
    starts: tuple[Trial, ...] = ()
    wall_deadline: float | None = None
    """On time.time's clock, which processes share (perf_counter's need not be)."""
    longest_seconds: float = 0.0
    link: Link | None = None
    """Set in the kept process that runs it."""


@dataclass
class StreamResult:
    trials: list[Trial] = field(default_factory=list)
    first_exception: BaseException | None = None
    longest_seconds: float = 0.0


def run_stream(order: StreamOrder) -> int:
    """A kept process's task: the stream's search, its trials fed back through the pool's link;
    how many it sent (the queue may deliver the last of them after the task's end)."""
    assert _worker_link is not None
    order = replace(order, link=_worker_link)
    feeder = _Feeder(order)  # type: ignore[arg-type]  # reads the number and the link alone
    search = feeder.search = stream_search(order, PolledStop(_worker_link.flag), feeder)
    feeder.close()
    return len(search.history)


def stream_search(order: StreamOrder, interrupt: StopRequest, watcher: Any) -> Search:
    """The stream's search, run in this process until its limits; ``watcher`` sees it go."""
    started = time.perf_counter()
    deadlines = [] if order.seconds is None else [started + order.seconds]
    if order.wall_deadline is not None:
        deadlines.append(started + (order.wall_deadline - time.time()))
    search = Search(order.score, order.space, watcher,
                    Limits(order.max_evaluations, min(deadlines) if deadlines else None, interrupt))
    if isinstance(watcher, _Feeder):
        watcher.search = search
    search.longest_seconds = order.longest_seconds
    search.run(order.rng, order.starts)
    return search


def run_streams(orders: Sequence[StreamOrder], executor: "LocalPool | None", interrupt: StopRequest,
                progress: Any) -> list[StreamResult]:
    """Every stream's trials, in order: one after another in this process (``executor`` None), or
    on the kept processes of :func:`local_pool`, as many at once as there are; ``progress`` sees
    the best so far."""
    results = [StreamResult() for _ in orders]
    if executor is None:
        for order, result in zip(orders, results):
            search = stream_search(order, interrupt, _Shown(progress, results))
            result.trials, result.first_exception = search.history, search.first_exception
            result.longest_seconds = search.longest_seconds
            if interrupt.requested:
                break
        progress.close()
        return results
    pool, link = executor
    tasks = [pool.submit(run_stream, order) for order in orders]
    give_up_at, flagged = math.inf, False
    try:
        while not all(task.done() for task in tasks):
            # The running tasks alone: waiting on a done one returns at once, and a loop that never
            # waits keeps the pool's own thread, which hands the results over, from running.
            concurrent.futures.wait([task for task in tasks if not task.done()], timeout=WAIT_SLICE_SECONDS,
                                    return_when=concurrent.futures.FIRST_COMPLETED)
            _receive(link.feeds, results)
            for task in tasks:
                error = None if not task.done() or task.cancelled() else task.exception()
                if error is not None and not flagged:
                    raise error  # the pool's (a plant's exceptions are trials)
            if interrupt.requested and not flagged:
                link.flag.set()
                flagged, give_up_at = True, time.perf_counter() + GRACE_SECONDS
                for task in tasks:
                    task.cancel()  # a stream not yet started starts no more
            if time.perf_counter() >= give_up_at:
                break
            progress.show(sum(len(r.trials) for r in results), _best(results))
        give_up_at = min(give_up_at, time.perf_counter() + GRACE_SECONDS)
        while time.perf_counter() < give_up_at and any(
                task.done() and not task.cancelled() and task.exception() is None and task.result() > len(result.trials)
                for task, result in zip(tasks, results)):
            time.sleep(0.001)  # the last feeds are on their way
            _receive(link.feeds, results)
    finally:
        if not all(task.done() for task in tasks):
            link.flag.set()
        progress.close()
    return results


def record_in_order(search: Search, results: Sequence[StreamResult]) -> None:
    """The streams' trials into ``search``, stream after stream: the same best point for the same
    trials, however the streams' ends fell."""
    for result in results:
        for trial in result.trials:
            search.record(trial)
        if search.first_exception is None:
            search.first_exception = result.first_exception
        search.longest_seconds = max(search.longest_seconds, result.longest_seconds)


def evaluation_shares(total: int | None, parts: int) -> list[int | None]:
    """``total`` evaluations split as evenly as whole numbers go (the first get one more)."""
    if total is None:
        return [None] * parts
    return [total // parts + (index < total % parts) for index in range(parts)]


class _Shown:
    """What a search in this process reports to: the progress of every stream so far."""

    def __init__(self, progress: Any, results: list[StreamResult]) -> None:
        self.progress, self.results = progress, results

    def show(self, evaluations: int, best: float) -> None:
        self.progress.show(sum(len(r.trials) for r in self.results) + evaluations, min(best, _best(self.results)))

    def close(self) -> None:
        pass


def _best(results: Sequence[StreamResult]) -> float:
    return min((trial.score for result in results for trial in result.trials), default=math.inf)


def _receive(feeds: Feeds, results: list[StreamResult]) -> None:
    for feed in feeds.drain():
        result = results[feed.restart]
        result.trials += feed.trials
        if result.first_exception is None and feed.first_failure is not None:
            result.first_exception = feed.first_failure.exception
        result.longest_seconds = max(result.longest_seconds, feed.longest_seconds)


# ---------------------------------------------------------------- the kept processes

LocalPool = tuple[concurrent.futures.ProcessPoolExecutor, Link]
"""Processes of this machine and the flag and queue they inherited."""

_worker_link: Link | None = None
"""In a worker process: the link it inherited."""


@contextlib.contextmanager
def local_pool(workers: int) -> Iterator[LocalPool]:
    """``workers`` processes forked now that ignore Ctrl-C, with a stop flag and a queue of feeds
    they inherit; at the end the flag stops what still runs (a search given up) and they exit."""
    context = multiprocessing.get_context("fork")
    flag, feeds = context.Event(), context.Queue()
    with _forking():
        pool = concurrent.futures.ProcessPoolExecutor(workers, mp_context=context, initializer=_start_worker,
                                                      initargs=(flag, feeds))
        # Every process forks at the first task, before the pool starts a thread of its own.
        for _ in concurrent.futures.as_completed([pool.submit(_ready) for _ in range(workers)]):
            pass
    try:
        yield pool, Link(flag, Feeds(feeds))
    finally:
        flag.set()
        pool.shutdown(wait=False, cancel_futures=True)


@contextlib.contextmanager
def _forking() -> Iterator[None]:
    # Python warns of any fork in a process with threads (numpy's own idle ones count); these forks
    # happen before the pool has a thread, and the children only run searches.
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
        yield


def _start_worker(flag: Any, feeds: Any) -> None:
    global _worker_link
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _worker_link = Link(flag, Feeds(feeds))


def _ready() -> None:
    pass
