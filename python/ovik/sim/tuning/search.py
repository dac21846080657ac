"""The search behind ``tune``: differential evolution over the best points of a space-filling
(scrambled Halton) sample in search coordinates (log10 for rho, lambda_, mu and initial_phi), its
best point refined with bounded Nelder–Mead, and restarts from a fresh sample while budget is left,
with the first population or, in every other search by evaluations spent, a doubled one. A trial
that can no longer beat the point it challenges stops early: most trials of a late population
lose, and stopping them buys many more trials per second."""

import math
import time
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Literal, Protocol

import numpy as np
from numpy.typing import NDArray

from ovik.sim.tuning.evolution import evolve
from ovik.sim.tuning.search_space import SearchSpace

if TYPE_CHECKING:
    from ovik.sim.tuning.score import ClosedLoopScore

__all__: list[str] = []

# Share of the (remaining) budget kept for the local refinement after a global search.
REFINE_SHARE = 0.15
# Differential evolution's first population, per searched parameter (restarts alternate it with
# a doubling one, see Schedule): with 4, the first searches settled in poorer basins.
POPULATION_PER_PARAMETER = 8
# Nelder–Mead's first simplex: this share of each range along each axis.
SIMPLEX_SHARE = 0.1
# The screening sample before each differential evolution: this many first populations, or two
# of the current one once restarts have doubled it further.
SCREEN_PER_KEPT = 12
# Relative spread of a population's scores at which differential evolution counts as converged.
CONVERGENCE = 1e-2
# Failures quoted when no candidate completes.
FAILURES_QUOTED = 3

StopReason = Literal["time_budget", "max_evaluations", "interrupted", "nothing to search"]


class TuneError(RuntimeError):
    """No candidate of a search completed its closed loops: there is no result to return."""


@dataclass(frozen=True)
class Trial:
    params: dict[str, Any]
    score: float
    failure: str | None = None
    """Why the candidate scores inf: the constructor's or the plant's exception, a loop that
    diverged; None for a candidate that completed or stopped early as sure to lose."""


class StopRequest(Protocol):
    @property
    def requested(self) -> bool: ...


class Watcher(Protocol):
    """Told after each batch of evaluations (a progress display, or the feed of a restart out on an
    executor), and when the search ends."""

    def show(self, evaluations: int, best: float) -> None: ...

    def close(self) -> None: ...


class Stop(Exception):
    """The search ends now."""

    def __init__(self, reason: StopReason) -> None:
        super().__init__(reason)
        self.reason = reason


class _PhaseOver(Exception):
    """The budget share of the global search is spent."""


@dataclass(frozen=True)
class Limits:
    max_evaluations: int | None
    deadline: float | None
    """On time.perf_counter's clock."""
    interrupt: StopRequest


@dataclass(frozen=True)
class Restart:
    """A global search of ``size`` members from the best of ``screened`` points, then refined."""

    grows: bool
    size: int
    screened: int


class Schedule:
    """The restarts alternate between two regimes, each given as many evaluations as the other (as
    BIPOP does for evolution strategies): populations of the first size, many quick searches that
    try many basins, and a population that doubles with each of its searches, which a score of many
    narrow basins needs."""

    def __init__(self, first_size: int) -> None:
        self.first_size = first_size
        self.spent = {False: 0, True: 0}
        self.doublings = 0

    def next(self) -> Restart:
        grows = self.spent[True] <= self.spent[False]
        size = self.first_size * 2**self.doublings if grows else self.first_size
        self.doublings += grows
        return Restart(grows, size, max(SCREEN_PER_KEPT * self.first_size, 2 * size))

    def add(self, restart: Restart, evaluations: int) -> None:
        self.spent[restart.grows] += evaluations


# Evaluations and the perf_counter time that the global search leaves to the refinement.
_Reserve = tuple[int | None, float | None]


class Search:
    """Counts evaluations against the budget, keeps the history and the best point."""

    def __init__(self, score: "ClosedLoopScore", space: SearchSpace, progress: Watcher, limits: Limits) -> None:
        self.score, self.space, self.progress, self.limits = score, space, progress, limits
        self.low, self.high = np.array(space.low), np.array(space.high)
        self.history: list[Trial] = []
        self.best_score = math.inf
        self.best_params: dict[str, Any] | None = None
        self.first_exception: BaseException | None = None
        # The longest evaluation so far: a run is started only when it and the final recorded run
        # of the best point can both end within the budget.
        self.longest_seconds = 0.0
        self.starts: list[tuple[list[float], float]] = []

    def run(self, rng: np.random.Generator, starts: Sequence[Trial] = ()) -> StopReason:
        """Restarts, one after another, while budget is left; why it stopped. ``starts`` (trials
        an earlier search of the same score made) join the first screening sample with their
        scores; as many as the first population are that population, so the search goes on from
        where the earlier one left off."""
        self.starts = [(self.space.point(trial.params), trial.score) for trial in starts]
        try:
            if not self.space.names:
                self.evaluate_points(np.empty((1, 0)), [math.inf], None)
                return "nothing to search"
            schedule = Schedule(self.first_size)
            while True:
                restart, done = schedule.next(), len(self.history)
                self.restart(rng, restart)
                schedule.add(restart, len(self.history) - done)
        except Stop as stop:
            return stop.reason
        finally:
            self.progress.close()

    @property
    def first_size(self) -> int:
        return POPULATION_PER_PARAMETER * len(self.space.names)

    def restart(self, rng: np.random.Generator, restart: Restart) -> None:
        self.refine(self.global_search(rng, restart.size, restart.screened))

    def global_search(self, rng: np.random.Generator, size: int, screened: int) -> NDArray[np.float64]:
        """Differential evolution of ``size`` members from the best of ``screened`` points of a
        screening sample, until its budget share is spent or it converges; its best point."""
        reserve = self.reserve(REFINE_SHARE)
        population, scores = self.screen(rng, size, screened, reserve)
        if len(population) < size:  # the budget share ended the screening: its best point is refined
            return np.asarray(population[0], dtype=np.float64)

        def score_trials(trials: NDArray[np.float64], parents: NDArray[np.float64]) -> NDArray[np.float64]:
            evaluated = self.evaluate_points(trials, parents.tolist(), reserve)
            return np.array(evaluated + [math.inf] * (len(trials) - len(evaluated)))

        try:
            evolve(population, scores, score_trials, self.low, self.high, rng, CONVERGENCE)
        except _PhaseOver:
            pass
        return np.asarray(population[int(np.argmin(scores))], dtype=np.float64)

    def screen(self, rng: np.random.Generator, keep: int, points: int, reserve: _Reserve
               ) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
        """The best ``keep`` of ``points`` points of a space-filling sample, best first, and their
        scores (fewer when the global search's budget share ends first).

        A point that cannot enter the best ``keep`` so far stops early, so the sample can be large:
        differential evolution then starts from a population spread over the good regions. The
        starts count as scored points of the sample; ``keep`` of them are the whole of it."""
        from scipy.stats import qmc  # type: ignore[import-untyped]

        known, self.starts = self.starts, []
        width = len(self.space.names)
        scored = np.array([point for point, _ in known], dtype=np.float64).reshape(len(known), width)
        scores = [score for _, score in known]
        sample = np.empty((0, width))
        if len(known) < keep:
            sample = qmc.scale(qmc.Halton(width, rng=rng).random(points - len(known)), self.space.low, self.space.high)
        try:
            for start in range(0, len(sample), keep):
                bound = sorted(scores)[keep - 1] if len(scores) >= keep else math.inf
                batch = sample[start:start + keep]
                evaluated = self.evaluate_points(batch, [bound] * len(batch), reserve)
                scores += evaluated
                if len(evaluated) < len(batch):
                    break
        except _PhaseOver:
            if not scores:
                raise
        points_scored = np.vstack([scored, sample])[:len(scores)]
        order = np.argsort(scores, kind="stable")[:keep]
        return points_scored[order], np.array(scores)[order]

    def refine(self, start: NDArray[np.float64]) -> None:
        """Bounded Nelder–Mead from ``start``, its first simplex a tenth of each range wide (pointing
        inwards at a bound): the default's steps relative to the coordinates are far too small near
        zero, and an optimum often sits on a bound."""
        from scipy.optimize import minimize  # type: ignore[import-untyped]

        steps = SIMPLEX_SHARE * (self.high - self.low)
        steps *= np.where(start + steps > self.high, -1.0, 1.0)
        simplex = np.vstack([start, start + np.diag(steps)])
        with np.errstate(invalid="ignore"):  # a simplex of failed (inf) points compares inf − inf
            minimize(lambda point: self.evaluate_points(np.array([point]), [math.inf], None)[0], start,
                     method="Nelder-Mead", bounds=self.space.bounds,
                     options={"xatol": 1e-4, "fatol": 1e-9, "maxfev": 100_000, "initial_simplex": simplex})

    def reserve(self, share: float) -> _Reserve:
        """The evaluations and seconds to keep back from the global search for later."""
        limits = self.limits
        spare_evaluations = (None if limits.max_evaluations is None
                             else int((limits.max_evaluations - len(self.history)) * share))
        phase_deadline = (None if limits.deadline is None
                          else limits.deadline - (limits.deadline - time.perf_counter()) * share)
        return spare_evaluations, phase_deadline

    def stop_reason(self) -> StopReason | None:
        """Why no further evaluation may start (Ctrl-C, evaluations spent, too little time left for
        one more and the final recorded run), or None. The search's first evaluation always may."""
        limits, done = self.limits, len(self.history)
        if limits.interrupt.requested:
            return "interrupted"
        if limits.max_evaluations is not None and done >= limits.max_evaluations:
            return "max_evaluations"
        if limits.deadline is not None and done and time.perf_counter() + 2.0 * self.longest_seconds >= limits.deadline:
            return "time_budget"
        return None

    def past_deadline(self) -> bool:
        return self.limits.deadline is not None and time.perf_counter() >= self.limits.deadline

    def room(self, reserve: _Reserve | None) -> None:
        """Raises when no evaluation may start now, for the search or for its phase."""
        reason = self.stop_reason()
        if reason is not None:
            raise Stop(reason)
        spare_evaluations, phase_deadline = reserve or (None, None)
        if phase_deadline is not None and self.history and time.perf_counter() >= phase_deadline:
            raise _PhaseOver
        if (self.limits.max_evaluations is not None
                and self.limits.max_evaluations - len(self.history) - (spare_evaluations or 0) <= 0):
            raise _PhaseOver

    def evaluate_points(self, points: NDArray[np.float64], bounds: list[float],
                        reserve: _Reserve | None) -> list[float]:
        """Scores of the first points, one after another while the budget lets them start (at least
        one: otherwise it raises); a point sure to score above its bound scores inf."""
        scores: list[float] = []
        for point, bound in zip(points, bounds):
            try:
                self.room(reserve)
            except (Stop, _PhaseOver):
                if not scores:
                    raise
                break
            params = self.space.params(point)
            started = time.perf_counter()
            # The first candidate too: a call ends within its budget and one closed-loop run.
            outcome = self.score.outcome(params, bound, self.past_deadline)
            if outcome.abandoned:
                raise Stop("time_budget")
            self.longest_seconds = max(self.longest_seconds, time.perf_counter() - started)
            scores.append(self.record(Trial(params, outcome.score, outcome.failure), outcome.exception))
        self.progress.show(len(self.history), self.best_score)
        return scores

    def record(self, trial: Trial, exception: BaseException | None = None) -> float:
        self.history.append(trial)
        if trial.score < self.best_score:
            self.best_score, self.best_params = trial.score, trial.params
        if self.first_exception is None and exception is not None:
            self.first_exception = exception
        return trial.score

    def failure(self) -> TuneError:
        """The error of a search in which no candidate completed."""
        if not self.history:
            return TuneError("the time budget ended before the first candidate's closed loops were done (on every "
                             "plant, its perturbed copies and noise realisations): give a longer time_budget")
        quoted = [trial for trial in self.history if trial.failure is not None][:FAILURES_QUOTED]
        lines = [f"  {searched_text(trial.params, self.space)}: {trial.failure}" for trial in quoted]
        return TuneError(f"no candidate completed its closed loops ({len(self.history)} ran); "
                         f"the first failures:\n" + "\n".join(lines))


def searched_text(params: dict[str, Any], space: SearchSpace) -> str:
    return ", ".join(f"{name}={params[name]:.4g}" for name in space.names) or "the fixed parameters"

