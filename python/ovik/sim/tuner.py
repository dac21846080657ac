"""Automatic tuning: the constructor keywords that minimise a closed-loop objective.

The search runs scipy's differential evolution over a space-filling (Halton) first population in
search coordinates (log10 for lambda_, mu and initial_phi), then refines its best point with
bounded Nelder–Mead, and starts again from a fresh population while budget is left. Every
evaluation is a set of independent closed-loop runs, so a whole population goes to the executor
at once. A trial that can no longer beat the point it challenges stops early: most trials of a
late population lose, and stopping them buys many more trials per second.
"""

import concurrent.futures
import itertools
import math
import pickle
import time
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import Any

import numpy as np
from numpy.typing import NDArray

from ovik.sim._checks import check_noise, check_non_negative, check_output, check_steps, plant_instance, reference_function
from ovik.sim._progress import Progress
from ovik.sim.interfaces import MULTI_LOOP_CLASSES, SINGLE_LOOP_CLASSES, Controller, ControllerClass, PlantFactory, Reference
from ovik.sim.objective import NAMED_OBJECTIVES, Aggregate, ClosedLoopScore, Objective
from ovik.sim.parameter_file import write_parameter_file
from ovik.sim.response import Response
from ovik.sim.robust import SENSITIVITY_GAINS, Sensitivity, perturbations, sensitivity
from ovik.sim.search_space import SearchSpace, search_space

DEFAULT_TIME_BUDGET = 10.0
# Plant gains drift by 5–10 % with operating point, wear and temperature.
DEFAULT_GAIN_MARGIN = 0.1
# Share of the (remaining) budget kept for the local refinement after a global search.
REFINE_SHARE = 0.15
POPULATION_PER_PARAMETER = 4
SMALLEST_POPULATION = 5  # differential evolution's least
# Differential evolution searches a box this share of each range wider on both sides (see global_search).
BOX_MARGIN = 0.1
# Nelder–Mead's first simplex: this share of each range along each axis.
SIMPLEX_SHARE = 0.1
# The screening sample before each differential evolution, in populations.
SCREEN_PER_KEPT = 12
# Relative spread of a population's scores at which differential evolution counts as converged.
CONVERGENCE = 1e-2
# A population is cut into about this many tasks for an executor.
TASKS_PER_BATCH = 16


@dataclass(frozen=True)
class Trial:
    params: dict[str, Any]
    score: float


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
    history: list[Trial]
    """Every evaluation in the order it was made. A trial of the global search that was sure to lose
    to the point it challenged stopped early and shows score inf."""
    response: Response
    """The best run (on the first plant), with the estimates recorded."""
    _scoring: ClosedLoopScore = field(repr=False)

    def sensitivity(self, gains: Sequence[float] = SENSITIVITY_GAINS) -> Sensitivity:
        """IAE of the tuned controller against the input gain of the first plant (0.5 to 1.5 by
        default), with the tuning's reference, steps and noise: where the loop breaks."""
        scoring = self._scoring
        curve = sensitivity(self.controller, scoring.plants[0], scoring.reference, scoring.steps, gains=gains,
                            noise=scoring.noise, seed=scoring.seed)
        return replace(curve, tuned_for=(1.0 - self.gain_margin, 1.0 + self.gain_margin))

    def controller(self) -> Controller:
        return self.controller_class(**self.params)

    def to_yaml(self, path: str | Path) -> Path:
        """Writes the parameter file that ``ovik.load_config_from_yaml(True, path)`` reads back
        to these values (single-loop controllers only)."""
        controller = self.controller()
        if not isinstance(controller, SINGLE_LOOP_CLASSES):
            raise TypeError(f"to_yaml: the parameter file holds single-loop parameters, "
                            f"not {self.controller_class.__name__}'s")
        return write_parameter_file(Path(path), controller.__getnewargs__())


def tune(controller_class: ControllerClass, plant: PlantFactory | Sequence[PlantFactory], reference: Reference,
         steps: int, *, fixed: Mapping[str, Any] | None = None, bounds: Mapping[str, tuple[float, float]] | None = None,
         objective: Objective = "iae", effort_weight: float = 0.0, aggregate: Aggregate = "mean",
         gain_margin: float = DEFAULT_GAIN_MARGIN, extra_dead_time: int = 0, gain_sign: int = 1, max_evaluations: int | None = None, time_budget: float | None = None, seed: int = 0,
         executor: concurrent.futures.Executor | None = None, noise: float = 0.0,
         progress: bool | None = None) -> TuneResult:
    """Searches ``rho``, ``lambda_``, ``eta``, ``mu`` and ``initial_phi`` of ``controller_class``
    for the smallest ``objective`` of a :func:`~ovik.sim.simulate` run of ``steps`` samples.

    Robust by default: each candidate runs on every plant and on its copies with the input scaled
    by 1 − ``gain_margin`` and 1 + ``gain_margin`` (each input in turn for a multi-loop plant), and a
    plant's score is the worst of these; ``extra_dead_time`` samples of dead time add a delayed copy
    of each (see :mod:`ovik.sim.robust`). ``gain_margin=0`` tunes for the plants as given.
    ``plant`` is a plant factory, or a list of them: the score is then the mean or the worst
    (``aggregate``) over them. ``fixed`` holds constructor keywords kept as given (orders,
    ``dim``, ``u_min``/``u_max``, or a tuned parameter pinned); ``bounds`` replaces default
    ranges; ``gain_sign`` (+1 or −1) is the plant gain's sign, which ``initial_phi`` takes.
    ``objective`` is ``"iae"``, ``"ise"``, ``"itae"`` or a callable of the Response; to it adds
    ``effort_weight`` × the input's total variation. A candidate the constructor refuses or whose
    loop diverges scores inf. The search stops after ``max_evaluations`` evaluations or
    ``time_budget`` seconds (10 s when neither is given). ``executor`` runs the evaluations
    (any concurrent.futures.Executor, e.g. a Dask client's ``get_executor()``); outside a thread
    pool the plant factories and a callable objective must pickle. The reference is evaluated once,
    before the search, and its values are shared by every candidate.
    """
    import scipy.optimize  # type: ignore[import-untyped]  # noqa: F401 - its import is not search time

    started = time.perf_counter()
    steps = check_steps(steps)
    noise = check_noise(noise)
    effort_weight = check_non_negative(effort_weight, "effort_weight", "weight")
    gain_margin = _checked_gain_margin(gain_margin)
    extra_dead_time = _checked_dead_time(extra_dead_time)
    plants = _checked_plants(plant)
    dim = _checked_class(controller_class, fixed)
    space = search_space(fixed, bounds, gain_sign)
    _check_constructor(controller_class, space)
    for factory in plants:
        check_output(plant_instance(factory).output(), dim)
    reference_at = reference_function(reference, steps, dim)
    _check_objective(objective)
    _check_aggregate(aggregate)
    if time_budget is None and max_evaluations is None:
        time_budget = DEFAULT_TIME_BUDGET
    _check_budget(max_evaluations, time_budget)
    score = ClosedLoopScore(controller_class, plants, [reference_at(k) for k in range(steps)], steps, objective,
                            effort_weight, aggregate, noise, seed, perturbations(gain_margin, extra_dead_time, dim))
    if executor is not None and not isinstance(executor, concurrent.futures.ThreadPoolExecutor):
        _check_pickles(score)
    search = _Search(score, space, executor, Progress(progress, time_budget, max_evaluations),
                     max_evaluations, None if time_budget is None else started + time_budget)
    best_params = search.run(seed)
    response = score.run(best_params, plants[0], record_estimates=True)
    assert response is not None  # the constructor took these keywords during the search
    nominal_score = replace(score, perturbations=())(best_params)
    return TuneResult(controller_class, best_params, search.best_score, nominal_score, gain_margin,
                      len(search.history), time.perf_counter() - started, search.history, response, score)


class _BudgetSpent(Exception):
    pass


class _Search:
    """Counts evaluations against the budget, keeps the history and the best point."""

    def __init__(self, score: ClosedLoopScore, space: SearchSpace, executor: concurrent.futures.Executor | None,
                 progress: Progress, max_evaluations: int | None, deadline: float | None) -> None:
        self.score, self.space, self.executor, self.progress = score, space, executor, progress
        self.max_evaluations, self.deadline = max_evaluations, deadline
        self.history: list[Trial] = []
        self.best_score = math.inf
        self.best_params = space.params(list(space.low))

    def run(self, seed: int) -> dict[str, Any]:
        """Global search and refinement, again from a fresh population while budget is left."""
        if not self.space.names:
            self.evaluate([self.space.params([])])
            return self.best_params
        try:
            for attempt in itertools.count():
                self.refine(self.global_search(seed + attempt))
        except _BudgetSpent:
            pass
        finally:
            self.progress.close()
        return self.best_params

    def global_search(self, seed: int) -> NDArray[np.float64]:
        """Differential evolution from the best points of a screening sample, until its budget
        share is spent or it converges; its best point.

        A trial only replaces its parent (the population member of the same index) by scoring at
        most the parent's score, so the parent's score bounds the trial's run: a trial past it
        stops early. The solver is driven directly for that: it holds the parents' scores."""
        from scipy.optimize._differentialevolution import DifferentialEvolutionSolver  # type: ignore[import-untyped]

        refine_reserve = self.reserve(REFINE_SHARE)
        size = max(SMALLEST_POPULATION, POPULATION_PER_PARAMETER * len(self.space.names))
        population, population_scores = self.screen(seed, size, refine_reserve)
        if len(population) < size:  # the budget ended the screening: its best point is refined
            return np.asarray(population[0], dtype=np.float64)
        best: list[Any] = [population_scores[0], population[0]]
        known = [population_scores]  # the first population's scores: the screening has them

        def energies(trials: NDArray[np.float64]) -> NDArray[np.float64]:
            if known:
                return np.array(known.pop())
            points = np.clip(trials.T, self.space.low, self.space.high)
            scores = self.evaluate_points(points, refine_reserve, solver.population_energies)
            index = int(np.argmin(scores))
            if scores[index] < best[0]:
                best[:] = [scores[index], points[index].copy()]
            return np.array(scores)

        # The solver redraws a trial that leaves its box at random, so it hardly ever reaches an
        # optimum on a bound; in a box a little wider, with trials projected onto the real one, it does.
        margin = BOX_MARGIN * (np.array(self.space.high) - np.array(self.space.low))
        wider = list(zip(np.array(self.space.low) - margin, np.array(self.space.high) + margin))
        solver = DifferentialEvolutionSolver(energies, wider, init=population, rng=seed, polish=False,
                                             vectorized=True, updating="deferred", tol=CONVERGENCE,
                                             maxiter=100_000)
        try:
            with np.errstate(over="ignore"):  # the spread of huge scores of bad members overflows harmlessly
                solver.solve()
        except _BudgetSpent:
            pass
        return np.asarray(best[1], dtype=np.float64)

    def screen(self, seed: int, keep: int, reserve: tuple[int | None, float | None]
               ) -> tuple[NDArray[np.float64], list[float]]:
        """The best ``keep`` points of a space-filling sample, best first, and their scores (fewer
        when the global search's budget ends first).

        A point that cannot enter the best ``keep`` so far stops early, so the sample can be large:
        differential evolution then starts from a population spread over the good regions."""
        from scipy.stats import qmc  # type: ignore[import-untyped]

        sample = qmc.scale(qmc.Halton(len(self.space.names), rng=seed).random(SCREEN_PER_KEPT * keep),
                           self.space.low, self.space.high)
        scores: list[float] = []
        try:
            for start in range(0, len(sample), keep):
                bound = sorted(scores)[keep - 1] if len(scores) >= keep else math.inf
                batch = sample[start:start + keep]
                scores += self.evaluate_points(batch, reserve, np.full(len(batch), bound))
        except _BudgetSpent:
            if not scores:
                raise
        order = np.argsort(scores, kind="stable")[:keep]
        return sample[order], [scores[i] for i in order]

    def refine(self, start: NDArray[np.float64]) -> None:
        """Bounded Nelder–Mead from ``start``, its first simplex a tenth of each range wide (pointing
        inwards at a bound): the default's steps relative to the coordinates are far too small near
        zero, and an optimum often sits on a bound."""
        from scipy.optimize import minimize

        low, high = np.array(self.space.low), np.array(self.space.high)
        steps = SIMPLEX_SHARE * (high - low) * np.where(start + SIMPLEX_SHARE * (high - low) > high, -1.0, 1.0)
        simplex = np.vstack([start, start + np.diag(steps)])
        minimize(lambda point: self.evaluate_points(np.array([point]), None, None)[0], start, method="Nelder-Mead",
                 bounds=self.space.bounds,
                 options={"xatol": 1e-4, "fatol": 1e-9, "maxfev": 100_000, "initial_simplex": simplex})

    def reserve(self, share: float) -> tuple[int | None, float | None]:
        """The evaluations and seconds to keep back from the global search for later."""
        spare_evaluations = (None if self.max_evaluations is None
                             else int((self.max_evaluations - len(self.history)) * share))
        spare_seconds = None if self.deadline is None else (self.deadline - time.perf_counter()) * share
        return spare_evaluations, spare_seconds

    def evaluate_points(self, points: NDArray[np.float64], reserve: tuple[int | None, float | None] | None,
                        bounds: NDArray[np.float64] | None) -> list[float]:
        spare_evaluations, spare_seconds = reserve or (0, 0.0)
        count = len(points)
        if self.max_evaluations is not None:
            room = self.max_evaluations - (spare_evaluations or 0) - len(self.history)
            if room <= 0:
                raise _BudgetSpent
            points = points[:room]
        late = self.deadline is not None and time.perf_counter() >= self.deadline - (spare_seconds or 0.0)
        if late and self.history:
            raise _BudgetSpent
        scores = self.evaluate([self.space.params(point) for point in points],
                               None if bounds is None else bounds[:len(points)].tolist())
        return scores + [math.inf] * (count - len(scores))

    def evaluate(self, candidates: list[dict[str, Any]], bounds: list[float] | None = None) -> list[float]:
        """Scores of the candidates; one that is sure to score above its bound scores inf."""
        bounds = bounds or [math.inf] * len(candidates)
        scores = (self.score.many(candidates, bounds) if self.executor is None
                  else self.on_executor(candidates, bounds))
        for params, value in zip(candidates, scores):
            self.history.append(Trial(params, value))
            if value < self.best_score:
                self.best_score, self.best_params = value, params
        self.progress.show(len(self.history), self.best_score)
        return scores

    def on_executor(self, candidates: list[dict[str, Any]], bounds: list[float]) -> list[float]:
        assert self.executor is not None
        size = max(1, math.ceil(len(candidates) / TASKS_PER_BATCH))
        starts = range(0, len(candidates), size)
        tasks = self.executor.map(self.score.many, [candidates[i:i + size] for i in starts],
                                  [bounds[i:i + size] for i in starts])
        return [value for chunk in tasks for value in chunk]


def _checked_plants(plant: PlantFactory | Sequence[PlantFactory]) -> tuple[PlantFactory, ...]:
    plants = tuple(plant) if isinstance(plant, (list, tuple)) else (plant,)
    if not plants:
        raise ValueError("plant must be a plant factory or a non-empty list of them")
    for factory in plants:
        if not callable(factory):
            raise TypeError(f"plant must be a zero-argument callable returning a fresh plant (a factory), "
                            f"got {type(factory).__name__}")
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


def _check_budget(max_evaluations: int | None, time_budget: float | None) -> None:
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
