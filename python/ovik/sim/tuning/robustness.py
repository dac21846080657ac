"""Robustness to plants that differ a little from the model: the perturbed copies a robust search
scores (see :class:`~ovik.sim.plants.PerturbedPlant`), and the sensitivity curve of a tuned loop.

A tuning that holds only on the exact model is of little use: a real plant's gain drifts with its
operating point, wear and temperature. ``tune`` therefore scores each candidate on copies of the
plant whose input is scaled by gains from 1 − ``gain_margin`` to 1 + ``gain_margin`` besides the
plant itself, and keeps the worst.
"""

import math
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np

from ovik.sim.analysis.metrics import iae
from ovik.sim.interfaces import Controller, DisturbedAt, FloatArray, PlantFactory, Reference
from ovik.sim.plants.perturbed import Gain, Perturbation, PerturbedPlant
from ovik.sim.simulation.closed_loop import simulate_scenario
from ovik.sim.simulation.scenario import Scenario

if TYPE_CHECKING:
    from matplotlib.figure import Figure

__all__ = ["Sensitivity", "between_gains", "perturbations", "sensitivity"]

# The input gains a robust search scores between 1 and its ends 1 ± the margin, as fractions of
# the margin (see perturbations). A multi-loop plant, whose copies are already 2·dim at the ends,
# gets the middle ones alone: with all three on each input, the demo's two-loop searches made
# 78–133 evaluations in 10 s and ended worse than the hand-tuned parameters.
SCORED_BETWEEN = (0.5, 0.25, 0.75)
SCORED_BETWEEN_MULTI_LOOP = (0.5,)

# The input gains of a sensitivity curve: 0.5 to 1.5 in steps of 0.05.
SENSITIVITY_GAINS = tuple(round(0.5 + 0.05 * i, 2) for i in range(21))



def perturbations(gain_margin: float, extra_dead_time: int, dim: int | None) -> tuple[Perturbation, ...]:
    """The perturbed copies a robust search scores besides the plant itself: input gains 1 − and
    1 + ``gain_margin``, then 1 ± ½, ¼ and ¾ of it (for a multi-loop plant of ``dim`` inputs on
    each input in turn, the others at 1, and between the ends 1 ± ½ of it alone), and with
    ``extra_dead_time`` the plant and its end gains again with that many samples of dead time more.
    No copies for a margin of 0 and no extra dead time.

    The gains between the ends: an adaptive loop's score need not be smooth in the gain, and a
    search that scores the ends alone finds points that are good there and break between them
    (an estimate that settles the loop only at those exact gains). The ends come first, as they
    most often hold the worst score, so that a candidate past its bound stops soonest.

    In turn rather than together: scaling every input by one factor changes only the loop gain,
    which a single loop already covers, while what breaks a multi-loop controller is its inputs'
    gains drifting apart (each actuator wears on its own), which turns the plant's directions."""
    if gain_margin == 0.0:
        ends: tuple[Gain, ...] = ()
        between: tuple[Gain, ...] = ()
    else:
        ends = _on_each_input([1.0 - gain_margin, 1.0 + gain_margin], dim)
        fractions = SCORED_BETWEEN if dim is None else SCORED_BETWEEN_MULTI_LOOP
        between = _on_each_input([1.0 + sign * fraction * gain_margin for fraction in fractions
                                  for sign in (-1.0, 1.0)], dim)
    copies = [(gain, 0) for gain in (*ends, *between)]
    if extra_dead_time:
        copies += [(gain, extra_dead_time) for gain in (1.0, *ends)]
    return tuple(copies)


def between_gains(gain_margin: float, dim: int | None) -> tuple[Gain, ...]:
    """A finer look between 1 − and 1 + ``gain_margin`` than the search's: 1 ± k/10 of it for
    k = 1 … 9 (for a multi-loop plant of ``dim`` inputs on each input in turn), mostly gains the
    search does not score. Well above the worst case, the loop breaks between the gains it was
    tuned for."""
    return _on_each_input([1.0 + sign * k * gain_margin / 10 for k in range(1, 10) for sign in (-1.0, 1.0)], dim)


@dataclass(frozen=True)
class Sensitivity:
    """IAE of a controller against the scale of its plant's input: where the loop breaks."""

    gains: FloatArray
    iae: dict[str, FloatArray]
    """Per curve (every input together; for a multi-loop plant also each input alone), the IAE at
    each gain; inf where the loop diverged."""
    tuned_for: tuple[float, float] | None = None
    """The range of input gains the controller was tuned for, shaded in the figure."""

    def plot(self, title: str = "", *, path: str | Path | None = None) -> "Figure":
        """IAE against input gain on a log scale, diverged runs marked at the top (needs matplotlib).
        With ``path`` the figure is also saved, in the format its suffix names."""
        from ovik.sim.analysis.figures import draw_sensitivity, save

        figure = draw_sensitivity(self, title)
        if path is not None:
            save(figure, Path(path))
        return figure


def sensitivity(controller: Callable[[], Controller], plant: PlantFactory, reference: Reference, steps: int, *,
                gains: Sequence[float] = SENSITIVITY_GAINS, noise: float = 0.0, seed: int | None = None,
                disturbance: Reference | None = None, disturbance_at: DisturbedAt = "input") -> Sensitivity:
    """IAE of closed-loop runs of a fresh ``controller()`` (a factory, e.g. ``result.controller``)
    against ``plant`` with its input scaled by each of ``gains`` (0.5 to 1.5 by default): for a
    multi-loop controller every input together and each input alone. ``noise``, ``seed`` and the
    load disturbance are :func:`~ovik.sim.simulate`'s."""
    return scenario_sensitivity(controller, plant, Scenario(reference, steps, noise, seed, disturbance, disturbance_at),
                                gains)


def scenario_sensitivity(controller: Callable[[], Controller], plant: PlantFactory, scenario: Scenario,
                         gains: Sequence[float] = SENSITIVITY_GAINS) -> Sensitivity:
    """:func:`sensitivity` in ``scenario``."""
    if not callable(controller):
        raise TypeError(f"controller must be a zero-argument callable returning a fresh controller "
                        f"(e.g. result.controller), got {type(controller).__name__}")
    gains = tuple(float(g) for g in gains)
    if not gains or not all(0.0 <= g < math.inf for g in gains):
        raise ValueError(f"gains must be finite numbers >= 0, got {gains!r}")
    dim = getattr(controller(), "dim", None)
    channels: dict[str, Callable[[float], Gain]] = {"every input": lambda g: g}
    if isinstance(dim, int):
        channels |= {f"input {i + 1}": _one_input(i, dim) for i in range(dim)}

    def iae_at(gain: Gain) -> float:
        response = simulate_scenario(controller(), PerturbedPlant(plant, gain), scenario, record_estimates=False)
        return math.inf if response.diverged else iae(response.error)

    return Sensitivity(np.array(gains), {name: np.array([iae_at(of(g)) for g in gains])
                                         for name, of in channels.items()})


def _on_each_input(factors: Sequence[float], dim: int | None) -> tuple[Gain, ...]:
    """The factors as gains of a single-loop plant, or of each input of a multi-loop one in turn."""
    if dim is None:
        return tuple(factors)
    return tuple(_one_input(channel, dim)(factor) for factor in factors for channel in range(dim))


def _one_input(channel: int, dim: int) -> Callable[[float], Gain]:
    """The gain of ``channel`` alone, the other inputs at 1."""
    return lambda g: tuple(g if i == channel else 1.0 for i in range(dim))
