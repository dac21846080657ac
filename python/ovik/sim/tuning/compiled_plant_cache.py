"""A search's runs on plant factories whose fresh plants are always the same (our own model
factories, whose classes say so in ``same_fresh_plants``, behind perturbed copies of them): their
C++ twins and the run's signals are made once and kept, so a run of thousands costs little more
than its C++ loop.

Everything kept is what :func:`~ovik.sim.simulation.runs.run_closed_loop` would make again for the
same factory, reference, noise and disturbance; whatever it could not keep (a factory of the user's
own, a signal run_closed_loop refuses) goes through run_closed_loop itself, which raises as it
always does.
"""

import functools
from typing import Any

import numpy as np

from ovik.sim.analysis.response import Response
from ovik.sim.interfaces import MULTI_LOOP_CLASSES, OVIK_CLASSES, Controller
from ovik.sim.interfaces import PlantFactory, Vectorised
from ovik.sim.plants.perturbed import PerturbedPlant
from ovik.sim.plants.python_control import LinearPlant
from ovik.sim.simulation import compiled
from ovik.sim.simulation.checks import (
    check_noise,
    check_output,
    check_steps,
    plant_instance,
    reference_function,
    signal_values,
)
from ovik.sim.simulation.compiled import CompiledPlant, CompiledSignals, compiled_plant, signal_rows
from ovik.sim.simulation.disturbance import check_disturbed_at
from ovik.sim.simulation.runs import GiveUp, compiled_run, draw_noise, noise_array, own_sample_time
from ovik.sim.simulation.scenario import Scenario

__all__: list[str] = []

NOT_CACHED = object()
"""What :meth:`CompiledPlantCache.run` returns for a run it does not make: run_closed_loop makes it."""


class CompiledPlantCache:
    """The runs of :meth:`ClosedLoopScore.run <ovik.sim.tuning.score.ClosedLoopScore.run>` that need
    no recorded estimates, for one scenario (its reference and disturbance given as values)."""

    def __init__(self, scenario: Scenario) -> None:
        self.scenario = scenario
        # By factory key and loop count: the factory (kept alive, so that no other takes its id),
        # its plants' twin (None when they have none) and their sample time.
        self.twins: dict[tuple[Any, ...], tuple[PlantFactory, CompiledPlant | None, float | None]] = {}
        self.signals: dict[int | None, CompiledSignals | None] = {}

    def run(self, controller: Controller, keywords: dict[str, Any], factory: PlantFactory,
            give_up: GiveUp | None) -> Response | None | object:
        """run_closed_loop's result for ``controller``, just made from ``keywords``, against a fresh
        plant of ``factory``; NOT_CACHED when run_closed_loop must make the run."""
        if not compiled.enabled or type(controller) not in OVIK_CLASSES:
            return NOT_CACHED
        dim = controller.dim if type(controller) in MULTI_LOOP_CLASSES else None  # type: ignore[union-attr]
        twin = self._twin(factory, dim)
        signals = self._signals(dim)
        if twin is None or signals is None:
            return NOT_CACHED
        twin_plant, dt = twin
        return compiled_run(twin_plant, type(controller), keywords, signals, give_up, dt)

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

    def _signals(self, dim: int | None) -> CompiledSignals | None:
        if dim not in self.signals:
            self.signals[dim] = self._fresh_signals(dim)
        return self.signals[dim]

    def _fresh_signals(self, dim: int | None) -> CompiledSignals | None:
        """The signals run_closed_loop would make, or None where it would refuse them or draw the noise
        anew for every run (or asks a callable signal for its values anew)."""
        scenario = self.scenario
        if (callable(scenario.reference) or callable(scenario.disturbance)
                or (scenario.noise and not isinstance(scenario.seed, int))):
            return None
        width = dim or 1
        try:
            steps = check_steps(scenario.steps)
            noise = check_noise(scenario.noise)
            disturbed_at = check_disturbed_at(scenario.disturbance_at)
            reference_function(scenario.reference, steps, dim)
            disturbance = None
            if scenario.disturbance is not None:
                values = signal_values(scenario.disturbance, steps, dim, "disturbance")
                disturbance = signal_rows(values, width, dim is None)
                if disturbance is None:
                    return None
        except (TypeError, ValueError):
            return None
        reference = np.array(scenario.reference, dtype=np.float64).reshape((steps,) if dim is None else (steps, dim))
        reference.flags.writeable = False  # every run's Response holds it
        drawn = None if noise == 0.0 else noise_array(draw_noise(noise, scenario.seed, steps * width), noise,
                                                      scenario.seed)
        return CompiledSignals(reference, drawn, disturbance, disturbance is not None and disturbed_at == "output")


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
    if vars(type(factory)).get("same_fresh_plants") is True or _makes_linear_plants(factory):
        return factory, tuple(stages)
    return None, ()


def _makes_linear_plants(factory: PlantFactory) -> bool:
    """from_control's factory of a linear system: its arguments are fixed."""
    return type(factory) is functools.partial and factory.func is LinearPlant and not factory.keywords


def _fresh_twin(factory: PlantFactory, dim: int | None) -> tuple[CompiledPlant | None, float | None]:
    """The twin of a fresh plant of ``factory`` and its sample time, as run_closed_loop finds them."""
    plant = plant_instance(factory)
    try:
        check_output(plant.output(), dim)
    except (TypeError, ValueError):
        return None, None
    return compiled_plant(plant, dim or 1), own_sample_time(plant)
