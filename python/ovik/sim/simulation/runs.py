"""The closed loop behind ``simulate`` and the tuner: a controller against a plant, sample by sample,
with a test between chunks of samples that may give the run up."""

import functools
import math
import random
from collections.abc import Callable, Sequence
from typing import Any, Protocol

import numpy as np

from ovik import CFDLController, FFDLController
from ovik.sim.analysis.response import Response
from ovik.sim.interfaces import OVIK_CLASSES, Controller, Plant, PlantFactory
from ovik.sim.interfaces import FloatArray
from ovik.sim.parameter_file import parameter
from ovik.sim.simulation.checks import (
    ReferenceAt,
    check_noise,
    check_output,
    check_reference_value,
    check_sample_time,
    check_steps,
    first_not_finite,
    loop_count,
    plant_instance,
    reference_function,
    signal_values,
)
from ovik.sim.simulation.compiled import CompiledPlant, CompiledSignals, compiled_plant, signal_rows
from ovik.sim.simulation.compiled import run as run_compiled
from ovik.sim.simulation.divergence import Band, band_exit
from ovik.sim.simulation.disturbance import DisturbedPlant, check_disturbed_at
from ovik.sim.simulation.scenario import Scenario

__all__: list[str] = []

Signals = tuple[list[Any], list[Any], list[Any], list[Any]]  # y, r, u, estimate


class GiveUp(Protocol):
    """A test of a run so far that may give it up: a search's bound on its score."""

    def __call__(self, signals: Signals, start: int, stop: int) -> bool:
        """Asked with the signals so far and the samples [start, stop) just run; True ends the run."""

    def verdict(self, signals: Signals, stop: int) -> bool | None:
        """For the samples [0, stop) of a run already made (in C++): whether asking chunk by chunk
        would end it (True) or not (False); None when only asking so can tell."""


# Why a run diverged, besides leaving the band around the reference (see ovik.sim.simulation.divergence).
NOT_FINITE = "the output or the input was not finite"
OVERFLOW = "the plant overflowed"

# Samples between two calls of a give-up test: long enough that the test costs little per sample
# (a few numpy calls on the chunk), short enough that a hopeless run stops soon.
CHUNK = 100


def run_closed_loop(controller: Controller, plant: Plant | PlantFactory, scenario: Scenario, give_up: GiveUp | None,
                    *, record_estimates: bool = True, dt: float | None = None,
                    keywords: dict[str, Any] | None = None) -> Response | None:
    """:func:`~ovik.sim.simulate` of ``scenario``, but ``give_up`` sees the signals after every
    :data:`CHUNK` samples and ends the run (the result is then None) by returning True: a search
    drops a candidate that can no longer win without paying for all of its samples.

    ``keywords`` are the constructor keywords ``controller`` was just made from (not yet stepped):
    a run that records no estimates, of a reference given as values, then runs entirely in C++
    when the plant has a C++ twin (see ovik.sim.simulation.compiled), to the same samples."""
    reference, seed, disturbance = scenario.reference, scenario.seed, scenario.disturbance
    steps = check_steps(scenario.steps)
    noise = check_noise(scenario.noise)
    dt = check_sample_time(dt)
    dim = loop_count(controller)
    disturbance_at = check_disturbed_at(scenario.disturbance_at)
    plant = plant_instance(plant)
    if dt is None:
        dt = own_sample_time(plant)
    check_output(plant.output(), dim)
    compiled = (compiled_plant(plant, dim or 1)
                if keywords is not None and not record_estimates and not callable(reference)
                and type(controller) in OVIK_CLASSES else None)
    disturbance_values = None
    if disturbance is not None:
        disturbance_values = signal_values(disturbance, steps, dim, "disturbance")
        plant = DisturbedPlant(plant, disturbance_values, disturbance_at)
    reference_at = reference_function(reference, steps, dim)
    if not callable(reference):
        _check_reference_values(reference_at, first_not_finite(reference))
    noise_values = draw_noise(noise, seed, steps * (dim or 1)) if noise > 0.0 else None
    if compiled is not None:
        assert keywords is not None
        disturbance_rows = None if disturbance_values is None else signal_rows(disturbance_values, dim or 1, dim is None)
        if disturbance_values is None or disturbance_rows is not None:
            signals = CompiledSignals(
                np.asarray(reference, dtype=np.float64).reshape((steps,) if dim is None else (steps, dim)),
                None if noise_values is None else noise_array(noise_values, noise, seed),
                disturbance_rows, disturbance_rows is not None and disturbance_at == "output")
            return compiled_run(compiled, type(controller), keywords, signals, give_up, dt)
    get_phi = getattr(controller, "get_phi", None) if record_estimates else None  # a PID has no estimate
    # y, r, u and the estimate of every sample that ran; separate lists of floats, which the
    # garbage collector does not track (a tuple per sample would wake it every few hundred samples).
    ys: list[Any] = []
    rs: list[Any] = []
    us: list[Any] = []
    phis: list[Any] = []
    recorded = (ys, rs, us, phis)
    run_samples = _single_loop if dim is None else _multi_loop
    chunk = steps if give_up is None else CHUNK
    diverged_at, divergence, band = None, None, Band()
    try:
        for start in range(0, steps, chunk):
            stop = min(start + chunk, steps)
            diverged_at = run_samples(controller, plant, reference_at, start, stop, noise_values, get_phi, recorded)
            if diverged_at is not None:
                divergence = NOT_FINITE
            left = (band.exit_of_floats(rs[start:], ys[start:]) if dim is None
                    else band.exit(np.asarray(rs[start:], dtype=np.float64), np.asarray(ys[start:], dtype=np.float64)))
            if left is not None:
                diverged_at, divergence = start + left[0], left[1]
                _keep_first(recorded, diverged_at)
            if diverged_at is not None:
                break
            if give_up is not None and give_up(recorded, start, stop):
                return None
    except OverflowError:
        diverged_at, divergence = len(ys), OVERFLOW
    except Exception as error:
        error.add_note(sample_note(len(ys)))
        raise
    phi: FloatArray | None = None if get_phi is None else np.asarray(phis, dtype=np.float64)
    if phi is not None and dim is None:
        phi = phi.reshape(len(ys), -1 if ys else 0)
    return Response(
        y=_array(ys, dim),
        r=_array(rs, dim),
        u=_array(us, dim),
        phi=phi,
        steps=steps,
        diverged_at=diverged_at,
        estimate_labels=_estimate_labels(controller, 0 if phi is None or dim is not None else phi.shape[1]),
        dt=dt,
        divergence=divergence,
    )


def compiled_run(compiled: CompiledPlant, controller_class: type, keywords: dict[str, Any],
                 compiled_signals: CompiledSignals, give_up: GiveUp | None, dt: float | None) -> Response | None:
    """The run of run_closed_loop in C++ on the signals' values: its signals, and ``give_up`` asked
    chunk by chunk as the Python loop asks it, on the finished arrays, unless its verdict on the
    whole run tells."""
    reference = compiled_signals.reference
    steps = len(reference)
    y, u, samples, _ = run_compiled(compiled, controller_class, keywords, compiled_signals)
    diverged_at, divergence = None, None
    r = reference
    if samples < steps:
        diverged_at, divergence = samples, NOT_FINITE
    left = band_exit(reference[:samples], y[:samples])
    if left is not None:
        diverged_at, divergence = left
    if diverged_at is not None:
        y, r, u = y[:diverged_at], reference[:diverged_at], u[:diverged_at]
    signals: Signals = (y, r, u, [])  # type: ignore[assignment]  # arrays, read as the lists are
    ends = None if give_up is None or diverged_at is not None else give_up.verdict(signals, steps)
    if ends:
        return None
    if give_up is not None and ends is None:
        for start in range(0, steps, CHUNK):
            stop = min(start + CHUNK, steps)
            if diverged_at is not None and diverged_at < stop:
                break
            if give_up(signals, start, stop):
                return None
    # Response's own frozen __init__ costs a few percent of a short run, which the tuner makes thousands of.
    response = object.__new__(Response)
    response.__dict__.update(y=y, r=r, u=u, phi=None, steps=steps, diverged_at=diverged_at, estimate_labels=(), dt=dt,
                             divergence=divergence)
    return response


def _keep_first(recorded: Signals, samples: int) -> None:
    """The recorded signals cut to their first ``samples`` samples (the estimate is flat for a single loop)."""
    ys, rs, us, phis = recorded
    per_sample = len(phis) // len(ys) if ys else 0
    del ys[samples:], rs[samples:], us[samples:], phis[samples * per_sample:]


def _check_reference_values(reference_at: ReferenceAt, k: int | None) -> None:
    """A reference given as values that is not finite at sample ``k`` is named before the run, as
    the loop would name it there: a controller with input bounds would otherwise hold its input
    on a bound and run on."""
    if k is None:
        return
    try:
        check_reference_value(reference_at(k), k)
    except ValueError as error:
        error.add_note(sample_note(k))
        raise


def own_sample_time(plant: Plant) -> float | None:
    dt = getattr(plant, "dt", None)
    return float(dt) if isinstance(dt, (int, float)) and not isinstance(dt, bool) and 0.0 < dt < math.inf else None


def _array(values: list[Any], dim: int | None) -> FloatArray:
    """A signal as an array: ``(n,)`` from floats (fromiter is the quickest way), ``(n, dim)`` from rows."""
    if dim is None:
        return np.fromiter(values, np.float64, len(values))
    return np.asarray(values, dtype=np.float64).reshape(len(values), dim)


def draw_noise(sigma: float, seed: int | None, count: int) -> Sequence[float]:
    """``count`` Gaussian values of standard deviation ``sigma`` from ``random.Random(seed)``. A
    search scores every candidate on the same realisation: an integer seed's values are kept."""
    if isinstance(seed, int):
        return _kept_noise(sigma, seed, count)
    return _fresh_noise(sigma, seed, count)


def _fresh_noise(sigma: float, seed: int | None, count: int) -> list[float]:
    gauss = random.Random(seed).gauss
    return [gauss(0.0, sigma) for _ in range(count)]


@functools.lru_cache(maxsize=8)
def _kept_noise(sigma: float, seed: int, count: int) -> tuple[float, ...]:
    return tuple(_fresh_noise(sigma, seed, count))


def noise_array(values: Sequence[float], sigma: float, seed: int | None) -> FloatArray:
    """The values draw_noise gave, as an array (kept, as they are, for an integer seed)."""
    if isinstance(seed, int):
        return _kept_noise_array(sigma, seed, len(values))
    return np.asarray(values, dtype=np.float64)


@functools.lru_cache(maxsize=8)
def _kept_noise_array(sigma: float, seed: int, count: int) -> FloatArray:
    array = np.asarray(_kept_noise(sigma, seed, count), dtype=np.float64)
    array.flags.writeable = False
    return array


def sample_note(k: int) -> str:
    return f"raised at sample k = {k} of the closed loop"


# The two loops below are the hot path of every simulation and every tuning evaluation: methods
# are looked up once, noise is drawn beforehand, and `x - x` (0.0 for every finite x, NaN for inf
# and NaN) is the cheapest finiteness test there is. Each returns the sample whose output or input
# was not finite, or None. They run samples [start, stop), so that a run can pause between chunks.


def _single_loop(controller: Controller, plant: Plant, reference_at: ReferenceAt, start: int, stop: int,
                 noise: Sequence[float] | None, get_phi: Callable[[], Any] | None, signals: Signals) -> int | None:
    output, advance = plant.output, plant.step
    keep_y, keep_r, keep_u = (signal.append for signal in signals[:3])
    keep_phi = signals[3].extend  # flat: one conversion of plain floats at the end is cheap
    update: Callable[[Any, Any], Any] = controller.update
    returns_tuple = isinstance(controller, CFDLController)
    for k in range(start, stop):
        y = output()
        if y - y:
            return k
        r = reference_at(k)
        if r - r:
            check_reference_value(r, k)
        u = update(y + noise[k] if noise is not None else y, r)
        if returns_tuple:
            u = u[0]
        if u - u:
            return k
        advance(u)
        keep_y(y)
        keep_r(r)
        keep_u(u)
        if get_phi is not None:
            keep_phi(get_phi())
    return None


def _multi_loop(controller: Controller, plant: Plant, reference_at: ReferenceAt, start: int, stop: int,
                noise: Sequence[float] | None, get_phi: Callable[[], Any] | None, signals: Signals) -> int | None:
    output, advance = plant.output, plant.step
    keep_y, keep_r, keep_u = (signal.append for signal in signals[:3])
    keep_phi = signals[3].append
    update: Callable[[Any, Any], Any] = controller.update
    dim = len(output())
    for k in range(start, stop):
        y = [*output()]  # a copy: a plant may hand out a list it later changes
        total = sum(y)
        if total - total:
            return k
        r = reference_at(k)
        total = sum(r)
        if total - total:
            check_reference_value(r, k)
        measured = [value + noise[k * dim + i] for i, value in enumerate(y)] if noise is not None else y
        u = update(measured, r)
        total = sum(u)
        if total - total:
            return k
        advance(u)
        keep_y(y)
        keep_r(r)
        keep_u(u)
        if get_phi is not None:
            keep_phi(get_phi())
    return None


def _estimate_labels(controller: Controller, width: int) -> tuple[str, ...]:
    """Names of the ``width`` components of a single-loop estimate (none for a multi-loop one,
    whose figure names it by layer)."""
    if not width:
        return ()
    if isinstance(controller, CFDLController):
        return ("φ",)
    if isinstance(controller, FFDLController):
        l_y = parameter(controller, "l_y")
        if isinstance(l_y, int) and 0 < l_y < width:
            return tuple(f"φ{i + 1} ({'Δy' if i < l_y else 'Δu'})" for i in range(width))
    return tuple(f"φ{i + 1}" for i in range(width))
