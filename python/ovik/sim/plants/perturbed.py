"""Plants that differ a little from the model: a plant factory behind a scaled, later input."""

from collections import deque
from dataclasses import dataclass
from typing import Any

from ovik.sim.interfaces import Plant, PlantFactory

__all__ = ["Gain", "PerturbedInput", "PerturbedPlant"]

Gain = float | tuple[float, ...]
"""One factor for every input, or one per input of a multi-loop plant."""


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
        return PerturbedInput(self.factory(), self.gain, self.delay)

    @property
    def label(self) -> str:
        """What differs from the plant, e.g. ``input gain 1.1, 1 more sample(s) of dead time``."""
        gain = f"input gains {self.gain}" if isinstance(self.gain, tuple) else f"input gain {self.gain:g}"
        return gain + (f", {self.delay} more sample(s) of dead time" if self.delay else "")


class PerturbedInput:
    """A plant of a :class:`PerturbedPlant`: ``plant`` with its input scaled by ``gain`` and held
    back by ``delay`` samples."""

    def __init__(self, plant: Plant, gain: Gain, delay: int) -> None:
        self.plant, self.gain = plant, gain
        self.output = plant.output
        # None: an input from before the run, zero (its shape is known once the first input comes).
        self.pending: deque[Any] | None = deque([None] * delay) if delay else None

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
