"""The closed loop run entirely in C++ (``ovik._ovik_loop``) for plants whose models have a C++
twin: the plants of a :class:`~ovik.sim.plants.narx.NarxModel` and the linear ones of
:func:`~ovik.sim.plants.from_control`, behind any :class:`~ovik.sim.plants.PerturbedPlant`
copies. The twins compute in the Python plants' order, so a run gives the Python loop's samples
bit for bit; the tuner runs thousands of them.
"""

from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from ovik import _ovik_loop
from ovik.sim.interfaces import FloatArray, Plant
from ovik.sim.plants.narx import NarxPlant
from ovik.sim.plants.perturbed import PerturbedInput
from ovik.sim.plants.python_control import LinearPlant

__all__: list[str] = []

enabled = True
"""False sends every run through the Python loop (to compare the two)."""

# Integers from here on are not all doubles: Python and the C++ twin might round them apart.
LARGEST_EXACT_INTEGER = 2**53


@dataclass(frozen=True)
class CompiledPlant:
    """A plant's C++ twin: the loop function of its model, the model's arguments and the stages
    its input passes (gain per channel, the inputs held back, oldest first and flat)."""

    loop: Callable[..., tuple[int, bool]]
    model: tuple[Any, ...]
    gains: list[list[float]]
    pending: list[list[float]]


def compiled_plant(plant: Plant, width: int) -> CompiledPlant | None:
    """The C++ twin of ``plant`` in its present state, in a loop of ``width`` channels; None when it
    has none, or when its Python twin would do what the C++ one does not (raise, truncate)."""
    if not enabled:
        return None
    gains: list[list[float]] = []
    pending: list[list[float]] = []
    while type(plant) is PerturbedInput:
        stage = plant.compiled_stage()
        if stage is None:
            return None
        stage_gains = _stage_gains(stage.gain, width)
        held = _held_inputs(stage.held, width)
        if stage_gains is None or held is None:
            return None
        gains.append(stage_gains)
        pending.append(held)
        plant = plant.plant
    if type(plant) is NarxPlant and plant.loops == plant.inputs == width:
        coefficients = [[_exact_float(coefficient) for coefficient, _ in terms] for terms in plant.equations]
        if any(c is None for terms in coefficients for c in terms):
            return None
        places = [[list(factors) for _, factors in terms] for terms in plant.equations]
        return CompiledPlant(_ovik_loop.narx_loop, (width, coefficients, places, plant.y_past, plant.u_past),
                             gains, pending)
    if type(plant) is LinearPlant and _linear_shapes_fit(plant, width):
        return CompiledPlant(_ovik_loop.linear_loop, (plant.a, plant.b, plant.c, plant.x), gains, pending)
    return None


@dataclass(frozen=True)
class CompiledSignals:
    """A scenario's signals as the C++ loop takes them: the reference's values (``(steps,)`` for a
    single loop, ``(steps, dim)`` for several), the noise (None without), the disturbance's rows
    (None without) and whether it is added at the output."""

    reference: FloatArray
    noise: FloatArray | None
    disturbance: FloatArray | None
    disturbed_output: bool


def run(plant: CompiledPlant, controller_class: type, keywords: dict[str, Any], signals: CompiledSignals
        ) -> tuple[FloatArray, FloatArray, int, bool]:
    """y and u (shaped as the reference: one value or row per sample), the samples that ran, and
    whether the input rather than the output of the sample after them was not finite."""
    y = np.empty_like(signals.reference)
    u = np.empty_like(signals.reference)
    samples, input_not_finite = plant.loop(*plant.model, plant.gains, plant.pending, controller_class.__name__,
                                           keywords, signals.reference, signals.noise, signals.disturbance,
                                           signals.disturbed_output, y, u)
    return y, u, samples, input_not_finite


def signal_rows(values: Sequence[Any], width: int, single: bool) -> FloatArray | None:
    """A reference's or disturbance's values as rows of floats, ``(steps, width)``; None when a
    value is not what the Python loop adds as plain floats (a number, or a list for several loops)."""
    if single:
        if not all(_exact_float(value) is not None for value in values):
            return None
    elif not all(type(row) is list and len(row) == width and all(_exact_float(v) is not None for v in row)
                 for row in values):
        return None
    return np.asarray(values, dtype=np.float64).reshape(len(values), width)


def _exact_float(value: Any) -> float | None:
    """``value`` as the float Python's arithmetic takes it for, or None."""
    if isinstance(value, float):
        return float(value)
    if type(value) is int and -LARGEST_EXACT_INTEGER <= value <= LARGEST_EXACT_INTEGER:
        return float(value)
    return None


def _stage_gains(gain: Any, width: int) -> list[float] | None:
    factors = list(gain) if isinstance(gain, tuple) else [gain] * width
    if isinstance(gain, tuple) and (width == 1 or len(factors) != width):
        return None  # the Python stage raises on a single input and drops the inputs past the gains
    exact = [_exact_float(factor) for factor in factors]
    return None if None in exact else exact  # type: ignore[return-value]


def _held_inputs(pending: tuple[Any, ...], width: int) -> list[float] | None:
    """A stage's held inputs, flat (an input from before the run is zero); None when one is not
    a row of ``width`` floats."""
    flat: list[float] = []
    for held in pending:
        row = [0.0] * width if held is None else [held] if isinstance(held, float) else held
        if type(row) is not list or len(row) != width or not all(isinstance(v, float) for v in row):
            return None
        flat += row
    return flat


def _linear_shapes_fit(plant: LinearPlant, width: int) -> bool:
    states = len(plant.x)
    return (len(plant.a) == len(plant.b) == states and len(plant.c) == width
            and all(len(row) == states for row in (*plant.a, *plant.c)) and all(len(row) == width for row in plant.b))
