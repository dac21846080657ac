"""A search's runs on plant factories whose fresh plants are always the same (our own model
factories, behind perturbed copies of them): their C++ twins and the run's signals are made once
and kept, so a run of thousands costs little more than its C++ loop.

Everything kept is what :func:`~ovik.sim._loop.run_loop` would make again for the same factory,
reference, noise and disturbance; whatever it could not keep (a factory of the user's own, a
signal run_loop refuses) goes through run_loop itself, which raises as it always does.
"""

import functools
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from ovik.sim import _compiled_loop
from ovik.sim._checks import check_noise, check_output, check_steps, plant_instance, reference_function, signal_values
from ovik.sim._compiled_loop import CompiledPlant, compiled_plant, signal_rows
from ovik.sim._control import LinearPlant
from ovik.sim._disturbance import check_disturbed_at
from ovik.sim._loop import OVIK_CLASSES, GiveUp, compiled_run, draw_noise, noise_array, own_sample_time
from ovik.sim.identify import IdentifiedModel
from ovik.sim.interfaces import MULTI_LOOP_CLASSES, Controller, DisturbedAt, FloatArray
from ovik.sim.interfaces import PlantFactory, Vectorised
from ovik.sim.narx import NarxModel
from ovik.sim.response import Response
from ovik.sim.robust import PerturbedPlant

__all__: list[str] = []

NOT_KEPT = object()
"""What :meth:`KeptTwins.run` returns for a run it does not make: run_loop makes it."""


@dataclass(frozen=True)
class KeptSignals:
    """A run's signals for a loop count: the reference's values (as a Response holds them), the noise (None
    without), the disturbance's rows (None without) and whether it is added at the output."""

    reference: FloatArray
    noise: FloatArray | None
    disturbance: FloatArray | None
    disturbed_output: bool


class KeptTwins:
    """The runs of :meth:`ClosedLoopScore.run <ovik.sim.objective.ClosedLoopScore.run>` that need
    no recorded estimates, for one reference, noise and disturbance."""

    def __init__(self, reference: Sequence[Any], steps: int, noise: float, seed: int | None,
                 disturbance: Sequence[Any] | None, disturbance_at: DisturbedAt) -> None:
        self.reference, self.steps, self.noise, self.seed = reference, steps, noise, seed
        self.disturbance, self.disturbance_at = disturbance, disturbance_at
        # By factory key and loop count: the factory (kept alive, so that no other takes its id),
        # its plants' twin (None when they have none) and their sample time.
        self.twins: dict[tuple[Any, ...], tuple[PlantFactory, CompiledPlant | None, float | None]] = {}
        self.signals: dict[int | None, KeptSignals | None] = {}

    def run(self, controller: Controller, keywords: dict[str, Any], factory: PlantFactory,
            give_up: GiveUp | None) -> Response | None | object:
        """run_loop's result for ``controller``, just made from ``keywords``, against a fresh
        plant of ``factory``; NOT_KEPT when run_loop must make the run."""
        if not _compiled_loop.enabled or type(controller) not in OVIK_CLASSES:
            return NOT_KEPT
        dim = controller.dim if type(controller) in MULTI_LOOP_CLASSES else None  # type: ignore[union-attr]
        twin = self._twin(factory, dim)
        signals = self._signals(dim)
        if twin is None or signals is None:
            return NOT_KEPT
        compiled, dt = twin
        return compiled_run(compiled, type(controller), keywords, signals.reference, give_up, signals.noise,
                            signals.disturbance, signals.disturbed_output, dt)

    def _twin(self, factory: PlantFactory, dim: int | None) -> tuple[CompiledPlant, float | None] | None:
        inner, stages = _unwrapped(factory)
        if inner is None:
            return None
        key = (id(inner), stages, dim)
        kept = self.twins.get(key)
        if kept is None:
            kept = (inner, *_fresh_twin(factory, dim))
            self.twins[key] = kept
        return None if kept[1] is None else (kept[1], kept[2])

    def _signals(self, dim: int | None) -> KeptSignals | None:
        if dim not in self.signals:
            self.signals[dim] = self._fresh_signals(dim)
        return self.signals[dim]

    def _fresh_signals(self, dim: int | None) -> KeptSignals | None:
        """The signals run_loop would make, or None where it would refuse them or draw the noise
        anew for every run (or asks a callable signal for its values anew)."""
        if callable(self.reference) or callable(self.disturbance) or (self.noise and not isinstance(self.seed, int)):
            return None
        width = dim or 1
        try:
            steps = check_steps(self.steps)
            noise = check_noise(self.noise)
            disturbed_at = check_disturbed_at(self.disturbance_at)
            reference_function(self.reference, steps, dim)
            disturbance = None
            if self.disturbance is not None:
                values = signal_values(self.disturbance, steps, dim, "disturbance")
                disturbance = signal_rows(values, width, dim is None)
                if disturbance is None:
                    return None
        except (TypeError, ValueError):
            return None
        reference = np.array(self.reference, dtype=np.float64).reshape((steps,) if dim is None else (steps, dim))
        reference.flags.writeable = False  # every run's Response holds it
        drawn = None if noise == 0.0 else noise_array(draw_noise(noise, self.seed, steps * width), noise, self.seed)
        return KeptSignals(reference, drawn, disturbance, disturbance is not None and disturbed_at == "output")


def _unwrapped(factory: PlantFactory) -> tuple[PlantFactory | None, tuple[Any, ...]]:
    """The model factory behind ``factory``'s perturbed copies and their stages (gain, delay);
    None for a factory whose plants might differ from one call to the next, or whose stages are
    not plain floats and counts (which keys could confuse: 1 == 1.0 == True)."""
    stages = []
    while type(factory) is PerturbedPlant:
        gain, delay = factory.gain, factory.delay
        gains = gain if type(gain) is tuple else (gain,)
        if type(delay) is not int or not all(type(value) is float for value in gains):
            return None, ()
        stages.append((gain, delay))
        factory = factory.factory
    if type(factory) is Vectorised:
        factory = factory.single
    if type(factory) in (NarxModel, IdentifiedModel) or _makes_linear_plants(factory):
        return factory, tuple(stages)
    return None, ()


def _makes_linear_plants(factory: PlantFactory) -> bool:
    """from_control's factory of a linear system: its arguments are fixed."""
    return type(factory) is functools.partial and factory.func is LinearPlant and not factory.keywords


def _fresh_twin(factory: PlantFactory, dim: int | None) -> tuple[CompiledPlant | None, float | None]:
    """The twin of a fresh plant of ``factory`` and its sample time, as run_loop finds them."""
    plant = plant_instance(factory)
    try:
        check_output(plant.output(), dim)
    except (TypeError, ValueError):
        return None, None
    return compiled_plant(plant, dim or 1), own_sample_time(plant)
