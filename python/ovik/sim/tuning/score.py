"""The score of a set of constructor keywords: closed-loop runs on every plant, one number.

Everything here pickles (when the user's plants, reference and objective do), so that an
executor can run the evaluations in other processes or on other machines.
"""

import functools
import math
import pickle
import sys
from collections.abc import Callable, Sequence
from dataclasses import dataclass, replace
from typing import Any, Literal

import numpy as np

from ovik.sim.analysis.metrics import iae, input_swing, ise, itae
from ovik.sim.analysis.response import Response
from ovik.sim.interfaces import ControllerClass, PlantFactory
from ovik.sim.interfaces import FloatArray
from ovik.sim.plants.perturbed import Perturbation, PerturbedPlant
from ovik.sim.simulation.runs import CHUNK, GiveUp, Signals, run_closed_loop
from ovik.sim.simulation.scenario import Scenario
from ovik.sim.tuning.compiled_plant_cache import NOT_CACHED, CompiledPlantCache

__all__ = ["Aggregate", "ClosedLoopScore", "Objective", "ObjectiveName", "Outcome"]

ObjectiveName = Literal["iae", "ise", "itae"]
Objective = ObjectiveName | Callable[[Response], float]
Aggregate = Literal["mean", "worst"]

NAMED_OBJECTIVES: dict[str, Callable[[Response], float]] = {
    "iae": lambda response: iae(response.error),
    "ise": lambda response: ise(response.error),
    "itae": lambda response: itae(response.error),
}

# A named objective's share of the samples from `first` on, given their errors: every named
# objective is a sum of non-negative terms, so its running total only grows.
RUNNING_SHARES: dict[str, Callable[[FloatArray, int], float]] = {
    "iae": lambda error, first: iae(error),
    "ise": lambda error, first: ise(error),
    "itae": lambda error, first: itae(error) + first * iae(error),
}
# The running total adds chunk by chunk, the final score all at once: their roundings differ, so a
# run is dropped only when clearly past its bound, never when it might tie.
BOUND_MARGIN = 1e-9


@dataclass
class RunningCost:
    """Adds up a named objective (and the effort term) while a run goes; gives up past ``bound``."""

    share: Callable[[FloatArray, int], float]
    effort_weight: float
    bound: float
    total: float = 0.0

    def __call__(self, signals: Signals, start: int, stop: int) -> bool:
        ys, rs, us, _ = signals
        self.total += self.share(np.subtract(rs[start:stop], ys[start:stop]), start)
        if self.effort_weight:
            steps_of_u = np.diff(np.asarray(us[max(start - 1, 0):stop], dtype=np.float64), axis=0)
            self.total += self.effort_weight * float(np.abs(steps_of_u).sum())
        return self.total > self.bound * (1.0 + BOUND_MARGIN)

    def verdict(self, signals: Signals, stop: int) -> bool | None:
        """Asking once for the whole run costs a tenth of asking chunk by chunk. Both add the same
        terms, in other orders: their totals differ by less than a rounding per chunk, so only a
        total that close to the limit needs asking chunk by chunk."""
        whole = RunningCost(self.share, self.effort_weight, self.bound)
        whole(signals, 0, stop)
        limit = self.bound * (1.0 + BOUND_MARGIN)
        slack = limit * (stop / CHUNK + 64) * sys.float_info.epsilon
        if whole.total > limit + slack:
            return True
        if whole.total <= limit - slack:
            return False
        return None


@dataclass(frozen=True)
class Outcome:
    """A candidate's score, and why it is inf when it failed: ``failure`` says what happened
    (None for a run that completed, or stopped early as sure to lose) and ``exception`` is the
    plant's or reference's own exception, if one ended the run."""

    score: float
    failure: str | None = None
    exception: BaseException | None = None

    def __reduce__(self) -> tuple[Any, ...]:
        # An outcome travels back from an executor's worker; an exception that does not pickle
        # stays behind, its text goes.
        try:
            pickle.dumps(self.exception)
        except Exception:
            return Outcome, (self.score, self.failure, None)
        return Outcome, (self.score, self.failure, self.exception)


@dataclass(frozen=True, kw_only=True)
class ClosedLoopScore:
    controller_class: ControllerClass
    plants: tuple[PlantFactory, ...]
    scenario: Scenario
    """Its reference and disturbance as values, evaluated once for every candidate."""
    objective: Objective = "iae"
    effort_weight: float = 0.0
    chatter_weight: float = 0.0
    aggregate: Aggregate = "mean"
    perturbations: tuple[Perturbation, ...] = ()
    """Copies of each plant scored besides it (see ovik.sim.tuning.robustness): a plant's score is the worst."""

    def run(self, params: dict[str, Any], plant: PlantFactory, record_estimates: bool = False,
            bound: float = math.inf) -> Response | None:
        """The closed loop with these keywords; None when a named objective's running total passes
        ``bound`` (the score is then above it). The constructor's and the loop's exceptions propagate."""
        controller = self.controller_class(**params)
        give_up = self.give_up(bound)
        if not record_estimates:
            kept = self.compiled_plant_cache.run(controller, params, plant, give_up)
            if kept is not NOT_CACHED:
                return kept  # type: ignore[return-value]
        return run_closed_loop(controller, plant, self.scenario_of_rows, give_up, record_estimates=record_estimates,
                               keywords=params)

    @functools.cached_property
    def scenario_of_rows(self) -> Scenario:
        """The scenario with the reference's values as an array, made once for every run."""
        return replace(self.scenario, reference=np.asarray(self.scenario.reference, dtype=np.float64))

    @functools.cached_property
    def compiled_plant_cache(self) -> CompiledPlantCache:
        """The C++ twins of the plants and the signals, made once for every run (not pickled)."""
        return CompiledPlantCache(self.scenario)

    def __getstate__(self) -> dict[str, Any]:
        return {name: value for name, value in self.__dict__.items() if name != "compiled_plant_cache"}

    def give_up(self, bound: float) -> GiveUp | None:
        if bound == math.inf or not isinstance(self.objective, str):
            return None  # a callable objective need not be a growing sum: only the whole run tells
        return RunningCost(RUNNING_SHARES[self.objective], self.effort_weight, bound)

    def of_response(self, response: Response) -> float:
        """The score of a run that went to its end (inf for one that diverged or scores NaN)."""
        if response.diverged:
            return math.inf
        measure = NAMED_OBJECTIVES[self.objective] if isinstance(self.objective, str) else self.objective
        value = measure(response)
        score = _as_number(value)
        if score is None:
            raise TypeError(f"objective must return a number, got {type(value).__name__}: {value!r}")
        if self.effort_weight:
            score += self.effort_weight * response.metrics.total_variation
        if self.chatter_weight:  # never negative: the running cost stays a lower bound of the score
            score += self.chatter_weight * input_swing(response.u, response.y)
        return score if not math.isnan(score) else math.inf

    def outcome(self, params: dict[str, Any], bound: float = math.inf) -> Outcome:
        """The candidate's runs on every plant (and on its perturbed copies, of which a plant's
        score is the worst) and their aggregate; inf as soon as it is sure to be above ``bound``,
        or when a run fails (the constructor refuses the keywords, a loop diverges, the plant
        raises an ordinary exception): a run past the bound or failed runs no other."""
        scores: list[float] = []
        for index, plant in enumerate(self.plants):
            where = f"plant[{index}]: " if len(self.plants) > 1 else ""
            # What this plant may add before the aggregate passes the bound.
            room = bound if self.aggregate == "worst" else bound * len(self.plants) - sum(scores)
            worst = -math.inf
            copies: list[PlantFactory] = [plant, *(PerturbedPlant(plant, g, d) for g, d in self.perturbations)]
            for copy in copies:
                single = self.run_outcome(params, copy, room, where)
                if single.score == math.inf:
                    return single
                worst = max(worst, single.score)
            scores.append(worst)
        return Outcome(max(scores) if self.aggregate == "worst" else sum(scores) / len(scores))

    def run_outcome(self, params: dict[str, Any], plant: PlantFactory, bound: float, where: str) -> Outcome:
        """One run's score; a failure's text starts with ``where`` (and the perturbed copy it ran on)."""
        if isinstance(plant, PerturbedPlant):
            where += f"{plant.label}: "
        try:
            response = self.run(params, plant, bound=bound)
        except Exception as error:
            return Outcome(math.inf, where + _failure_text(error), error)
        if response is None:
            return Outcome(math.inf)
        score = self.of_response(response)
        if score == math.inf:
            return Outcome(math.inf, where + (f"diverged at sample k = {response.diverged_at}"
                                              if response.diverged else "the objective is not finite"))
        return Outcome(score)

    def __call__(self, params: dict[str, Any], bound: float = math.inf) -> float:
        """The score, or inf as soon as it is sure to be above ``bound``."""
        return self.outcome(params, bound).score

    def many(self, candidates: list[dict[str, Any]], bounds: Sequence[float] | None = None) -> list[float]:
        return [self(params, bound) for params, bound in zip(candidates, bounds or [math.inf] * len(candidates))]


def _as_number(value: Any) -> float | None:
    """``value`` as a float, None for text (float() would read "1.5") or what float() refuses."""
    if isinstance(value, (str, bytes)):
        return None
    try:
        return float(value)
    except (TypeError, ValueError):
        return None


def _failure_text(error: Exception) -> str:
    """The exception's type and text, and the notes that say where it was raised."""
    return "; ".join([f"{type(error).__name__}: {error}", *getattr(error, "__notes__", ())])
