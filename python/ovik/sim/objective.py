"""The score of a set of constructor keywords: closed-loop runs on every plant, one number.

Everything here pickles (when the user's plants, reference and objective do), so that an
executor can run the evaluations in other processes or on other machines.
"""

import math
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any, Literal

import numpy as np

from ovik.sim.closed_loop import GiveUp, Signals, simulate_unless
from ovik.sim.interfaces import ControllerClass, PlantFactory
from ovik.sim.metrics import FloatArray, iae, ise, itae
from ovik.sim.response import Response
from ovik.sim.robust import Perturbation, PerturbedPlant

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


@dataclass(frozen=True)
class ClosedLoopScore:
    controller_class: ControllerClass
    plants: tuple[PlantFactory, ...]
    reference: Sequence[Any]  # the reference's values, evaluated once for every candidate
    steps: int
    objective: Objective
    effort_weight: float
    aggregate: Aggregate
    noise: float
    seed: int | None
    perturbations: tuple[Perturbation, ...] = ()
    """Copies of each plant scored besides it (see ovik.sim.robust): a plant's score is the worst."""

    def run(self, params: dict[str, Any], plant: PlantFactory, record_estimates: bool = False,
            bound: float = math.inf) -> Response | None:
        """The closed loop with these keywords; None when the constructor refuses them, or when a
        named objective's running total passes ``bound`` (the score is then above it)."""
        try:
            controller = self.controller_class(**params)
        except ValueError:
            return None
        return simulate_unless(controller, plant, self.reference, self.steps, self.give_up(bound), noise=self.noise,
                               seed=self.seed, record_estimates=record_estimates)

    def give_up(self, bound: float) -> GiveUp | None:
        if bound == math.inf or not isinstance(self.objective, str):
            return None  # a callable objective need not be a growing sum: only the whole run tells
        return RunningCost(RUNNING_SHARES[self.objective], self.effort_weight, bound)

    def of_response(self, response: Response | None) -> float:
        if response is None or response.diverged:
            return math.inf
        measure = NAMED_OBJECTIVES[self.objective] if isinstance(self.objective, str) else self.objective
        score = float(measure(response))
        if self.effort_weight:
            score += self.effort_weight * response.metrics.total_variation
        return score if not math.isnan(score) else math.inf

    def __call__(self, params: dict[str, Any], bound: float = math.inf) -> float:
        """The score, or inf as soon as it is sure to be above ``bound``."""
        scores: list[float] = []
        for plant in self.plants:
            # What this plant may add before the aggregate passes the bound.
            room = bound if self.aggregate == "worst" else bound * len(self.plants) - sum(scores)
            score = self.worst_copy(params, plant, room)
            if score == math.inf:
                return math.inf
            scores.append(score)
        return max(scores) if self.aggregate == "worst" else sum(scores) / len(scores)

    def worst_copy(self, params: dict[str, Any], plant: PlantFactory, bound: float) -> float:
        """The worst score over the plant and its perturbed copies; inf as soon as one passes ``bound``."""
        worst = -math.inf
        copies: list[PlantFactory] = [plant, *(PerturbedPlant(plant, gain, delay) for gain, delay in self.perturbations)]
        for copy in copies:
            score = self.of_response(self.run(params, copy, bound=bound))
            if score == math.inf:
                return math.inf
            worst = max(worst, score)
        return worst

    def many(self, candidates: list[dict[str, Any]], bounds: Sequence[float] | None = None) -> list[float]:
        return [self(params, bound) for params, bound in zip(candidates, bounds or [math.inf] * len(candidates))]
