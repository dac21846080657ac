"""The score of a set of constructor keywords: closed-loop runs on every plant, one number.

Everything here pickles (when the user's plants, reference and objective do), so that an
executor can run the evaluations in other processes or on other machines.
"""

import math
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any, Literal

from ovik.sim.interfaces import ControllerClass, PlantFactory
from ovik.sim.metrics import iae, ise, itae
from ovik.sim.response import Response
from ovik.sim.closed_loop import simulate

ObjectiveName = Literal["iae", "ise", "itae"]
Objective = ObjectiveName | Callable[[Response], float]
Aggregate = Literal["mean", "worst"]

NAMED_OBJECTIVES: dict[str, Callable[[Response], float]] = {
    "iae": lambda response: iae(response.error),
    "ise": lambda response: ise(response.error),
    "itae": lambda response: itae(response.error),
}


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

    def run(self, params: dict[str, Any], plant: PlantFactory, record_estimates: bool = False) -> Response | None:
        """The closed loop with these keywords, or None when the constructor refuses them."""
        try:
            controller = self.controller_class(**params)
        except ValueError:
            return None
        return simulate(controller, plant, self.reference, self.steps, noise=self.noise, seed=self.seed,
                        record_estimates=record_estimates)

    def of_response(self, response: Response | None) -> float:
        if response is None or response.diverged:
            return math.inf
        measure = NAMED_OBJECTIVES[self.objective] if isinstance(self.objective, str) else self.objective
        score = float(measure(response))
        if self.effort_weight:
            score += self.effort_weight * response.metrics.total_variation
        return score if not math.isnan(score) else math.inf

    def __call__(self, params: dict[str, Any]) -> float:
        scores = [self.of_response(self.run(params, plant)) for plant in self.plants]
        return max(scores) if self.aggregate == "worst" else sum(scores) / len(scores)

    def many(self, candidates: list[dict[str, Any]]) -> list[float]:
        return [self(params) for params in candidates]
