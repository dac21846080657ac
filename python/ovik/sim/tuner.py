"""Automatic tuning: the constructor keywords that minimise a closed-loop objective.

The search runs differential evolution over the best points of a space-filling (scrambled Halton)
sample in search coordinates (log10 for rho, lambda_, mu and initial_phi), then refines its best
point with bounded Nelder–Mead, and starts again from a fresh sample while budget is left, with
the first population or, in every other search by evaluations spent, a doubled one. Every
evaluation is a set of independent closed-loop runs, so a population can go to an executor at
once, in as many tasks as it runs side by side. A trial that can no longer beat the point it
challenges stops early: most trials of a late population lose, and stopping them buys many more
trials per second.
"""

import concurrent.futures
import math
import pickle
import time
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import Any, Literal

import numpy as np
from numpy.typing import NDArray

from ovik.sim._checks import (
    check_noise,
    check_non_negative,
    check_output,
    check_steps,
    plant_instance,
    signal_values,
)
from ovik.sim._disturbance import check_disturbed_at
from ovik.sim._interrupt import StopOnFirstInterrupt
from ovik.sim._pace import Rate, WayChoice, executor_slots
from ovik.sim._progress import Progress
from ovik.sim.evolution import evolve
from ovik.sim.interfaces import (
    MULTI_LOOP_CLASSES,
    SINGLE_LOOP_CLASSES,
    Controller,
    ControllerClass,
    DisturbedAt,
    PlantFactory,
    Reference,
)
from ovik.sim.objective import NAMED_OBJECTIVES, Aggregate, ClosedLoopScore, Objective, Outcome
from ovik.sim.parameter_file import write_parameter_file
from ovik.sim.response import Response
from ovik.sim.robust import SENSITIVITY_GAINS, Sensitivity, perturbations, sensitivity
from ovik.sim.search_space import SearchSpace, search_space

__all__ = ["StopReason", "Trial", "TuneError", "TuneResult", "tune"]

DEFAULT_TIME_BUDGET = 10.0
# Plant gains drift by 5–10 % with operating point, wear and temperature.
DEFAULT_GAIN_MARGIN = 0.1
# Weight of the input's swing (metrics.input_swing) in the score by default: plain IAE rewards
# inputs that alternate every sample; with this weight the tuned loops of the benchmark's plants
# move their inputs smoothly (see bench/sim_bench.py and its figures).
DEFAULT_CHATTER_WEIGHT = 1.0
# Share of the (remaining) budget kept for the local refinement after a global search.
REFINE_SHARE = 0.15
# Differential evolution's first population, per searched parameter (restarts alternate it with
# a doubling one, see _Search.run): with 4, the first searches settled in poorer basins.
POPULATION_PER_PARAMETER = 8
# Nelder–Mead's first simplex: this share of each range along each axis.
SIMPLEX_SHARE = 0.1
# The screening sample before each differential evolution: this many first populations, or two
# of the current one once restarts have doubled it further.
SCREEN_PER_KEPT = 12
# Relative spread of a population's scores at which differential evolution counts as converged.
CONVERGENCE = 1e-2
# A population sent to an executor is cut into as many tasks as it runs at once (this many when
# it does not tell), none of less than about TASK_SECONDS of work: a round trip to a local Dask
# cluster took about 8 ms on a 2-core machine, idle or loaded.
TASKS_PER_BATCH = 16
TASK_SECONDS = 0.01
# How often a wait for an executor's tasks looks at the clock and for Ctrl-C.
WAIT_SLICE_SECONDS = 0.1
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


@dataclass(frozen=True, eq=False)
class TuneResult:
    controller_class: ControllerClass
    params: dict[str, Any]
    """Every constructor keyword, fixed ones included: ``controller_class(**params)`` rebuilds it."""
    score: float
    """What the search minimised: each plant's worst over its perturbed copies (the worst case;
    the nominal score when ``gain_margin`` is 0 and there is no extra dead time), aggregated over the plants."""
    nominal_score: float
    """The same objective and aggregate on the plants as given."""
    gain_margin: float
    evaluations: int
    seconds: float
    stopped_by: StopReason
    """Why the search ended: its ``time_budget`` or ``max_evaluations`` was spent, it was
    ``interrupted`` (Ctrl-C), or every parameter was fixed (``nothing to search``)."""
    history: list[Trial]
    """Every evaluation in the order it was made. A trial of the global search that was sure to lose
    to the point it challenged stopped early and shows score inf."""
    response: Response
    """The best run (on the first plant), with the estimates recorded."""
    _scoring: ClosedLoopScore = field(repr=False)
    at_bounds: dict[str, str] = field(default_factory=dict)
    """The searched parameters whose best value lies on a bound of the search: name -> "lower" or
    "upper". An optimum on a bound may lie beyond it: widen that range and compare."""

    def sensitivity(self, gains: Sequence[float] = SENSITIVITY_GAINS) -> Sensitivity:
        """IAE of the tuned controller against the input gain of the first plant (0.5 to 1.5 by
        default), with the tuning's reference, steps, noise and disturbance: where the loop breaks."""
        scoring = self._scoring
        curve = sensitivity(self.controller, scoring.plants[0], scoring.reference, scoring.steps, gains=gains,
                            noise=scoring.noise, seed=scoring.seed, disturbance=scoring.disturbance,
                            disturbance_at=scoring.disturbance_at)
        return replace(curve, tuned_for=(1.0 - self.gain_margin, 1.0 + self.gain_margin))

    @property
    def estimator_frozen(self) -> bool:
        """True when the best point has ``eta`` at its lower bound or ``mu`` at its upper one: the
        estimate then hardly learns, and the result may only suit the plant it was tuned on."""
        return self.at_bounds.get("eta") == "lower" or self.at_bounds.get("mu") == "upper"

    def __repr__(self) -> str:
        return (f"TuneResult({self.controller_class.__name__}, score={self.score!r}, evaluations={self.evaluations}, "
                f"seconds={self.seconds:.3g}, stopped_by={self.stopped_by!r}, params={self.params!r})")

    def controller(self) -> Controller:
        return self.controller_class(**self.params)

    def to_yaml(self, path: str | Path) -> str:
        """Writes the parameter file (single-loop controllers only) and returns its path, which
        ``ovik.load_config_from_yaml(True, path)`` reads back to these values."""
        controller = self.controller()
        if not isinstance(controller, SINGLE_LOOP_CLASSES):
            raise TypeError(f"to_yaml: the parameter file holds single-loop parameters, "
                            f"not {self.controller_class.__name__}'s")
        return str(write_parameter_file(Path(path), controller.__getnewargs__()))


def tune(controller_class: ControllerClass, plant: PlantFactory | Sequence[PlantFactory], reference: Reference,
         steps: int, *, fixed: Mapping[str, Any] | None = None, bounds: Mapping[str, tuple[float, float]] | None = None,
         objective: Objective = "iae", effort_weight: float = 0.0, chatter_weight: float = DEFAULT_CHATTER_WEIGHT,
         aggregate: Aggregate = "mean", gain_margin: float = DEFAULT_GAIN_MARGIN, extra_dead_time: int = 0,
         gain_sign: int = 1, max_evaluations: int | None = None, time_budget: float | None = None, seed: int = 0,
         executor: concurrent.futures.Executor | None = None, noise: float = 0.0,
         disturbance: Reference | None = None, disturbance_at: DisturbedAt = "input",
         progress: bool | None = None) -> TuneResult:
    """Searches ``rho``, ``lambda_``, ``eta``, ``mu`` and ``initial_phi`` of ``controller_class``
    for the smallest ``objective`` of a :func:`~ovik.sim.simulate` run of ``steps`` samples.

    Robust by default: each candidate runs on every plant and on its copies with the input scaled
    by 1 − ``gain_margin`` and 1 + ``gain_margin`` (each input in turn for a multi-loop plant), and a
    plant's score is the worst of these; ``extra_dead_time`` samples of dead time add a delayed copy
    of each (see :mod:`ovik.sim.robust`). ``gain_margin=0`` tunes for the plants as given.
    ``plant`` is a plant factory that returns a fresh plant on each call, or a list of them: the
    score is then the mean or the worst (``aggregate``) over them. ``fixed`` holds constructor
    keywords kept as given (orders, ``dim``, ``u_min``/``u_max``, or a tuned parameter pinned);
    ``bounds`` replaces default ranges; ``gain_sign`` (+1 or −1) is the plant gain's sign, which
    ``initial_phi`` takes. ``objective`` is ``"iae"``, ``"ise"``, ``"itae"`` or a callable of the
    Response; to it adds ``effort_weight`` × the input's total variation, and ``chatter_weight``
    (1 by default) × the input's swing (:func:`~ovik.sim.metrics.input_swing`: its total
    variation in output units, by the run's own ranges), which keeps the tuner from choosing
    inputs that alternate every sample for a slightly smaller error; 0 scores the plain
    objective. ``noise``, ``disturbance`` and ``disturbance_at`` are :func:`~ovik.sim.simulate`'s:
    a load disturbance tunes for its rejection.

    A candidate the constructor refuses, whose loop diverges or whose plant raises an ordinary
    exception scores inf, with the reason in its :class:`Trial`; when no candidate completes,
    :class:`TuneError` says why the first ones failed. ``seed`` picks the search's random sample
    (and the noise). The search stops after ``max_evaluations`` evaluations or ``time_budget``
    seconds (10 s when neither is given): the call ends within the budget plus about one
    closed-loop run (the first call in a process also imports scipy, about a second more). The
    first Ctrl-C stops the search and returns the best result so far
    (``stopped_by="interrupted"``); a second one aborts.

    ``executor`` runs the evaluations of a population side by side (any
    concurrent.futures.Executor, e.g. a Dask client's ``get_executor()``) while the calling process
    waits: the same search, sooner where the executor pays for its round trips; where it does not,
    the populations are evaluated here. Outside a thread pool the plant factories and a callable
    objective must pickle. The reference and the disturbance are evaluated once, before the search, and their
    values are shared by every candidate.
    """
    from scipy.optimize import minimize  # type: ignore[import-untyped]  # noqa: F401 - not search time
    from scipy.stats import qmc  # type: ignore[import-untyped]  # noqa: F401

    started = time.perf_counter()
    steps, noise, effort_weight, chatter_weight, gain_margin, extra_dead_time = _checked_settings(
        steps, noise, effort_weight, chatter_weight, gain_margin, extra_dead_time, objective, aggregate,
        max_evaluations, time_budget)
    dim = _checked_class(controller_class, fixed)
    plants = _checked_plants(plant, dim)
    space = search_space(fixed, bounds, gain_sign)
    _check_constructor(controller_class, space)
    reference_values = signal_values(reference, steps, dim, "reference")
    disturbance_values = None if disturbance is None else signal_values(disturbance, steps, dim, "disturbance")
    disturbance_at = check_disturbed_at(disturbance_at)
    if time_budget is None and max_evaluations is None:
        time_budget = DEFAULT_TIME_BUDGET
    score = ClosedLoopScore(controller_class, plants, reference_values, steps, objective, effort_weight, aggregate,
                            noise, seed, disturbance_values, disturbance_at, chatter_weight,
                            perturbations(gain_margin, extra_dead_time, dim))
    if executor is not None and not isinstance(executor, concurrent.futures.ThreadPoolExecutor):
        _check_pickles(score)
    with StopOnFirstInterrupt() as interrupt:
        search = _Search(score, space, executor, Progress(progress, time_budget, max_evaluations),
                         _Limits(max_evaluations, None if time_budget is None else started + time_budget, interrupt))
        stopped_by = search.run(np.random.default_rng(seed))
        if search.best_params is None:
            if interrupt.requested:
                raise KeyboardInterrupt
            raise search.failure() from search.first_exception
        response = score.run(search.best_params, plants[0], record_estimates=True)
    assert response is not None  # it ran to its end during the search
    # The first plant's nominal run is the response; only further plants need runs of their own.
    nominal_score = (score.of_response(response) if len(plants) == 1
                     else replace(score, perturbations=())(search.best_params))
    return TuneResult(controller_class, search.best_params, search.best_score, nominal_score, gain_margin,
                      len(search.history), time.perf_counter() - started, stopped_by, search.history, response, score,
                      space.at_bounds(search.best_params))


class _Stop(Exception):
    """The search ends now."""

    def __init__(self, reason: StopReason) -> None:
        super().__init__(reason)
        self.reason = reason


class _PhaseOver(Exception):
    """The budget share of the global search is spent."""


@dataclass(frozen=True)
class _Limits:
    max_evaluations: int | None
    deadline: float | None
    interrupt: StopOnFirstInterrupt


# Evaluations and the perf_counter time that the global search leaves to the refinement.
_Reserve = tuple[int | None, float | None]


class _Search:
    """Counts evaluations against the budget, keeps the history and the best point."""

    def __init__(self, score: ClosedLoopScore, space: SearchSpace, executor: concurrent.futures.Executor | None,
                 progress: Progress, limits: _Limits) -> None:
        self.score, self.space, self.executor, self.progress, self.limits = score, space, executor, progress, limits
        self.low, self.high = np.array(space.low), np.array(space.high)
        self.history: list[Trial] = []
        self.best_score = math.inf
        self.best_params: dict[str, Any] | None = None
        self.first_exception: BaseException | None = None
        # The longest evaluation so far: a run is started only when it and the final recorded run
        # of the best point can both end within the budget.
        self.longest_seconds = 0.0
        # Processor seconds per evaluation, here or in the executor's tasks.
        self.work_rate, self.way = Rate(), WayChoice()
        self.slots = None if executor is None else executor_slots(executor)

    def run(self, rng: np.random.Generator) -> StopReason:
        """Global searches, each refined, while budget is left; why it stopped.

        The restarts alternate between two regimes, each given as many evaluations as the other
        (as BIPOP does for evolution strategies): populations of the first size, many quick
        searches that try many basins, and a population that doubles with each of its searches,
        which a score of many narrow basins needs."""
        try:
            if not self.space.names:
                self.evaluate_points(np.empty((1, 0)), [math.inf], None)
                return "nothing to search"
            first_size = POPULATION_PER_PARAMETER * len(self.space.names)
            spent = {False: 0, True: 0}  # evaluations of the restarts with the first size, with growing sizes
            doublings = 0
            while True:
                grow = spent[True] <= spent[False]
                size = first_size * 2**doublings if grow else first_size
                done = len(self.history)
                self.refine(self.global_search(rng, size, max(SCREEN_PER_KEPT * first_size, 2 * size)))
                spent[grow] += len(self.history) - done
                doublings += grow
        except _Stop as stop:
            return stop.reason
        finally:
            self.progress.close()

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
        differential evolution then starts from a population spread over the good regions."""
        from scipy.stats import qmc

        sample = qmc.scale(qmc.Halton(len(self.space.names), rng=rng).random(points),
                           self.space.low, self.space.high)
        scores: list[float] = []
        try:
            for start in range(0, len(sample), keep):
                bound = sorted(scores)[keep - 1] if len(scores) >= keep else math.inf
                batch = sample[start:start + keep]
                scores += self.evaluate_points(batch, [bound] * len(batch), reserve)
                if len(scores) < start + len(batch):
                    break
        except _PhaseOver:
            if not scores:
                raise
        order = np.argsort(scores, kind="stable")[:keep]
        return sample[order], np.array(scores)[order]

    def refine(self, start: NDArray[np.float64]) -> None:
        """Bounded Nelder–Mead from ``start``, its first simplex a tenth of each range wide (pointing
        inwards at a bound): the default's steps relative to the coordinates are far too small near
        zero, and an optimum often sits on a bound."""
        from scipy.optimize import minimize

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

    def room(self, reserve: _Reserve | None, unrecorded: int = 0) -> int | None:
        """How many evaluations may start now (None: no limit but time), besides ``unrecorded`` ones
        run but not yet in the history; raises when none may."""
        limits, done = self.limits, len(self.history) + unrecorded
        if limits.interrupt.requested:
            raise _Stop("interrupted")
        if limits.max_evaluations is not None and done >= limits.max_evaluations:
            raise _Stop("max_evaluations")
        now = time.perf_counter()
        if limits.deadline is not None and done and now + 2.0 * self.longest_seconds >= limits.deadline:
            raise _Stop("time_budget")
        spare_evaluations, phase_deadline = reserve or (None, None)
        if phase_deadline is not None and done and now >= phase_deadline:
            raise _PhaseOver
        if limits.max_evaluations is None:
            return None
        room = limits.max_evaluations - done - (spare_evaluations or 0)
        if room <= 0:
            raise _PhaseOver
        return room

    def evaluate_points(self, points: NDArray[np.float64], bounds: list[float],
                        reserve: _Reserve | None) -> list[float]:
        """Scores of the first points, as many as the budget lets run (at least one: otherwise it
        raises); a point sure to score above its bound scores inf."""
        candidates = [self.space.params(point) for point in points]
        if self.executor is None:
            scores = self.here(candidates, bounds, reserve)
        else:
            scores = self.shared(candidates, bounds, reserve)
        self.progress.show(len(self.history), self.best_score)
        return scores

    def in_process(self, candidates: list[dict[str, Any]], bounds: list[float],
                   reserve: _Reserve | None) -> list[Outcome]:
        """The outcomes of the first candidates, one after another while the budget lets them start."""
        outcomes: list[Outcome] = []
        for params, bound in zip(candidates, bounds):
            try:
                self.room(reserve, len(outcomes))
            except (_Stop, _PhaseOver):
                break
            started = time.perf_counter()
            outcomes.append(self.score.outcome(params, bound))
            seconds = time.perf_counter() - started
            self.longest_seconds = max(self.longest_seconds, seconds)
            self.work_rate.add(1, seconds)
        return outcomes

    def here(self, candidates: list[dict[str, Any]], bounds: list[float], reserve: _Reserve | None) -> list[float]:
        """The scores of the first candidates, evaluated here (none: the budget's reason to stop is raised)."""
        outcomes = self.in_process(candidates, bounds, reserve)
        if not outcomes:
            self.room(reserve)
        return [self.record(params, outcome) for params, outcome in zip(candidates, outcomes)]

    def task_size(self, count: int) -> int:
        """Candidates per task for ``count``: the executor's slots each get a task, unless a task
        would then hold less than about TASK_SECONDS of work."""
        size = math.ceil(count / (self.slots or TASKS_PER_BATCH))
        each = self.work_rate.seconds_each
        return min(count, max(size, math.ceil(TASK_SECONDS / each))) if each else size

    def shared(self, candidates: list[dict[str, Any]], bounds: list[float], reserve: _Reserve | None) -> list[float]:
        """The first candidates in tasks of about equal size (task_size), or all of them here when
        that has lately done more work per second (see WayChoice, which compares processor seconds
        of evaluation per second of waiting); at the deadline (once the search has a first result)
        or on Ctrl-C the tasks not done are cancelled, and the candidates after the first of them
        left out.

        The calling process only waits meanwhile: work of its own would hold the interpreter lock
        against the threads that talk to the executor (a local Dask cluster's scheduler among
        them), delaying every round trip, and take a processor from the workers of a cluster on
        the same machine."""
        assert self.executor is not None
        room = self.room(reserve)
        count = len(candidates) if room is None else min(room, len(candidates))
        started = time.perf_counter()
        if count < 2 or not self.way.share():
            cpu_started = time.thread_time()
            all_here = self.here(candidates[:count], bounds, reserve)
            if count > 1 and len(all_here) == count:
                self.way.measured(False, (time.thread_time() - cpu_started) / (time.perf_counter() - started))
            return all_here
        size = self.task_size(count)
        finished: list[float] = []
        tasks = [self.executor.submit(_timed_outcomes, self.score, candidates[i:min(i + size, count)],
                                      bounds[i:min(i + size, count)])
                 for i in range(0, count, size)]
        for task in tasks:
            task.add_done_callback(lambda _: finished.append(time.perf_counter()))
        pending = set(tasks)
        deadline = self.limits.deadline
        while pending and not self.limits.interrupt.requested:
            left = math.inf if deadline is None else deadline - time.perf_counter()
            if left > 0.0:
                concurrent.futures.wait(pending, timeout=min(WAIT_SLICE_SECONDS, left))
            elif not self.history and tasks[0] in pending:
                concurrent.futures.wait([tasks[0]], timeout=WAIT_SLICE_SECONDS)  # the search's first result
            else:
                break
            pending = {task for task in pending if not task.done()}
        for task in pending:
            task.cancel()
        if not pending:
            # Below the real cost when tasks ran side by side, which errs towards larger tasks.
            self.longest_seconds = max(self.longest_seconds, (max(finished) - started) / len(tasks))
            cpu = sum(task.result()[1] for task in tasks)
            self.work_rate.add(count, cpu)
            self.way.measured(True, cpu / (time.perf_counter() - started))
        scores: list[float] = []
        for index, task in zip(range(0, count, size), tasks):
            if task in pending:
                break
            scores += [self.record(params, outcome) for params, outcome in zip(candidates[index:], task.result()[0])]
        if not scores:
            self.room(None)  # raises: the search was interrupted or its time is up
        return scores

    def record(self, params: dict[str, Any], outcome: Outcome) -> float:
        self.history.append(Trial(params, outcome.score, outcome.failure))
        if outcome.score < self.best_score:
            self.best_score, self.best_params = outcome.score, params
        if self.first_exception is None and outcome.exception is not None:
            self.first_exception = outcome.exception
        return outcome.score

    def failure(self) -> TuneError:
        """The error of a search in which no candidate completed."""
        quoted = [trial for trial in self.history if trial.failure is not None][:FAILURES_QUOTED]
        lines = [f"  {_searched(trial.params, self.space)}: {trial.failure}" for trial in quoted]
        return TuneError(f"no candidate completed its closed loops ({len(self.history)} ran); "
                         f"the first failures:\n" + "\n".join(lines))


def _timed_outcomes(score: ClosedLoopScore, candidates: list[dict[str, Any]],
                    bounds: list[float]) -> tuple[list[Outcome], float]:
    """An executor's task: the candidates' outcomes, and the processor seconds they took."""
    started = time.thread_time()
    outcomes = score.outcomes(candidates, bounds)
    return outcomes, time.thread_time() - started


def _searched(params: dict[str, Any], space: SearchSpace) -> str:
    return ", ".join(f"{name}={params[name]:.4g}" for name in space.names) or "the fixed parameters"


def _checked_settings(steps: object, noise: object, effort_weight: object, chatter_weight: object,
                      gain_margin: object, extra_dead_time: object, objective: object, aggregate: object,
                      max_evaluations: object, time_budget: object) -> tuple[int, float, float, float, float, int]:
    """The settings of a search that need no plant, checked (a caller with work to do before
    ``tune``, such as identifying the plant, checks them first); the numbers as ``tune`` uses them."""
    checked = (check_steps(steps), check_noise(noise), check_non_negative(effort_weight, "effort_weight", "weight"),
               check_non_negative(chatter_weight, "chatter_weight", "weight"), _checked_gain_margin(gain_margin),
               _checked_dead_time(extra_dead_time))
    _check_objective(objective)
    _check_aggregate(aggregate)
    _check_budget(max_evaluations, time_budget)
    return checked


def _checked_plants(plant: PlantFactory | Sequence[PlantFactory], dim: int | None) -> tuple[PlantFactory, ...]:
    """Each a factory of fresh plants whose output suits the controller: runs that shared one
    plant object would each start where the last one stopped."""
    plants = tuple(plant) if isinstance(plant, (list, tuple)) else (plant,)
    if not plants:
        raise ValueError("plant must be a plant factory or a non-empty list of them")
    for index, factory in enumerate(plants):
        argument = "plant" if len(plants) == 1 else f"plant[{index}]"
        if not callable(factory):
            raise TypeError(f"{argument} must be a zero-argument callable returning a fresh plant (a factory), "
                            f"got {type(factory).__name__}")
        made = plant_instance(factory, argument)
        if factory() is made:
            raise ValueError(f"{argument} returns the same plant object on every call, but each closed-loop run "
                             f"needs a fresh plant: make a new one in each call (e.g. pass the class)")
        check_output(made.output(), dim, argument)
    return plants


def _checked_class(controller_class: object, fixed: Mapping[str, Any] | None) -> int | None:
    if controller_class in SINGLE_LOOP_CLASSES:
        return None
    if controller_class in MULTI_LOOP_CLASSES:
        dim = (fixed or {}).get("dim")
        if not isinstance(dim, int):
            raise ValueError(f"fixed must give dim for {controller_class.__name__}")
        return dim
    raise TypeError(f"controller_class must be one of the ovik controller classes, got {controller_class!r}")


def _check_constructor(controller_class: ControllerClass, space: SearchSpace) -> None:
    """The fixed keywords with the searched parameters at their lower bounds must construct."""
    try:
        controller_class(**space.params(list(space.low)))
    except (TypeError, ValueError) as error:
        raise type(error)(f"fixed: {controller_class.__name__} refuses {dict(space.fixed)}: {error}") from None


def _check_objective(objective: object) -> None:
    if isinstance(objective, str):
        if objective not in NAMED_OBJECTIVES:
            raise ValueError(f"objective must be one of {', '.join(map(repr, NAMED_OBJECTIVES))} "
                             f"or a callable of the Response, got {objective!r}")
    elif not callable(objective):
        raise TypeError(f"objective must be a name or a callable of the Response, got {type(objective).__name__}")


def _check_aggregate(aggregate: object) -> None:
    if aggregate not in ("mean", "worst"):
        raise ValueError(f"aggregate must be 'mean' or 'worst', got {aggregate!r}")


def _checked_gain_margin(gain_margin: object) -> float:
    margin = check_non_negative(gain_margin, "gain_margin", "share")
    if margin >= 1.0:
        raise ValueError(f"gain_margin must be below 1, so that the input gain 1 − gain_margin stays positive, "
                         f"got {gain_margin}")
    return margin


def _checked_dead_time(extra_dead_time: object) -> int:
    if isinstance(extra_dead_time, bool) or not isinstance(extra_dead_time, int) or extra_dead_time < 0:
        raise ValueError(f"extra_dead_time must be a whole number of samples >= 0, got {extra_dead_time!r}")
    return extra_dead_time


def _check_budget(max_evaluations: object, time_budget: object) -> None:
    if max_evaluations is not None and (isinstance(max_evaluations, bool) or not isinstance(max_evaluations, int)
                                        or max_evaluations < 1):
        raise ValueError(f"max_evaluations must be a positive int, got {max_evaluations!r}")
    if time_budget is not None and not (isinstance(time_budget, (int, float)) and 0 < time_budget < math.inf):
        raise ValueError(f"time_budget must be a positive number of seconds, got {time_budget!r}")


def _check_pickles(score: ClosedLoopScore) -> None:
    """An executor outside this process gets every evaluation pickled: fail now, not on a worker."""
    for argument, value in (("plant", score.plants), ("objective", score.objective)):
        try:
            pickle.dumps(value)
        except Exception as error:
            raise TypeError(f"{argument} does not pickle ({error}), but the executor runs evaluations in other "
                            f"processes: define it at module level (no lambda or local function), or use a "
                            f"ThreadPoolExecutor") from None
