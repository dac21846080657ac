"""A load disturbance added at a plant's input or output."""

from collections.abc import Sequence
from typing import Any

from ovik.sim.interfaces import DisturbedAt, Plant

__all__: list[str] = []

DISTURBED_AT = ("input", "output")


def check_disturbed_at(at: object) -> DisturbedAt:
    if at not in DISTURBED_AT:
        raise ValueError(f"disturbance_at must be 'input' or 'output', got {at!r}")
    return at  # type: ignore[return-value]


class DisturbedPlant:
    """``plant`` with ``values[k]`` added to the input it receives at sample k, or to the output
    it shows at sample k (the loop then measures and records that output)."""

    def __init__(self, plant: Plant, values: Sequence[Any], at: DisturbedAt) -> None:
        self.plant, self.values, self.at_input = plant, values, at == "input"
        self.k = 0

    def output(self) -> Any:
        y = self.plant.output()
        return y if self.at_input else _add(y, self.values[self.k])

    def step(self, u: Any) -> None:
        self.plant.step(_add(u, self.values[self.k]) if self.at_input else u)
        self.k += 1


def _add(signal: Any, disturbance: Any) -> Any:
    """A float plus a float, or a sequence (one value per loop) plus a sequence."""
    if isinstance(disturbance, list):
        return [value + offset for value, offset in zip(signal, disturbance)]
    return signal + disturbance
