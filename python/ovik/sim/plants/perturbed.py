"""Plants that differ a little from the model: a plant factory behind a scaled, later input."""

from collections import deque
from dataclasses import dataclass, fields
from typing import Any

from ovik.sim.interfaces import Plant, PlantFactory

__all__ = ["Gain", "InputStage", "Perturbation", "PerturbedInput", "PerturbedPlant"]

Gain = float | tuple[float, ...]
"""One factor for every input, or one per input of a multi-loop plant."""

Perturbation = tuple[Gain, int]
"""The input gain and the extra samples of dead time of a perturbed copy of a plant."""


@dataclass(frozen=True)
class PerturbedPlant:
    """A plant factory whose plants take ``gain`` · u, ``delay`` samples late, where the original
    takes u: ``step(u)`` becomes ``step(gain · u)`` (``delay`` extra samples of dead time, starting
    from inputs of zero). ``gain`` is one factor, or one per input of a multi-loop plant. Pickles
    when ``factory`` does."""

    factory: PlantFactory
    gain: Gain = 1.0
    delay: int = 0

    def __call__(self) -> Plant:
        return PerturbedInput(self.factory(), self)

    @property
    def label(self) -> str:
        """What differs from the plant, e.g. ``input gain 1.1, 1 more sample(s) of dead time``."""
        gain = f"input gains {self.gain}" if isinstance(self.gain, tuple) else f"input gain {self.gain:g}"
        return gain + (f", {self.delay} more sample(s) of dead time" if self.delay else "")


@dataclass(frozen=True)
class InputStage:
    """What a perturbed plant does to its input, as the C++ loop runs it: the input times ``gain``
    (one factor, or one per input), then held back behind the ``held`` inputs (oldest first; None
    for one from before the run, which is zero)."""

    gain: Gain
    held: tuple[Any, ...]


# The fields of PerturbedPlant whose effect InputStage describes. A perturbed plant with any other
# field has no InputStage: the C++ loop would leave out what that field does.
STAGED_FIELDS = frozenset(("factory", "gain", "delay"))


class PerturbedInput:
    """A plant of a :class:`PerturbedPlant`: ``plant`` with its input scaled by the perturbation's
    gain and held back by its delay."""

    def __init__(self, plant: Plant, perturbation: PerturbedPlant) -> None:
        self.plant, self.perturbation, self.gain = plant, perturbation, perturbation.gain
        self.output = plant.output
        # None: an input from before the run, zero (its shape is known once the first input comes).
        self.pending: deque[Any] | None = deque([None] * perturbation.delay) if perturbation.delay else None

    def compiled_stage(self) -> InputStage | None:
        """What the C++ loop does in place of :meth:`step` from now on; None when it cannot do
        what step does, and the Python loop then runs the plant."""
        if {field.name for field in fields(self.perturbation)} != STAGED_FIELDS:
            return None
        return InputStage(self.gain, () if self.pending is None else tuple(self.pending))

    def step(self, u: Any) -> None:
        gain, single = self.gain, isinstance(u, (int, float))
        if isinstance(gain, tuple):
            scaled: Any = [g * value for g, value in zip(gain, u)]
        else:
            scaled = gain * u if single else [gain * value for value in u]
        if self.pending is not None:
            self.pending.append(scaled)
            scaled = self.pending.popleft()
            if scaled is None:
                scaled = 0.0 if single else [0.0] * len(u)
        self.plant.step(scaled)
