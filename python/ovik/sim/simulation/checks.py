"""Argument checks shared by simulate and tune: each bad argument is named before anything runs."""

import math
import numbers
import os
from collections.abc import Callable, Sequence
from typing import Any, TypeGuard

import numpy as np

from ovik.sim.interfaces import Controller, Plant, PlantFactory, Reference

__all__: list[str] = []

# Where the loop reads a reference: a callable of the sample index.
ReferenceAt = Callable[[int], Any]


# What a run keeps per sample and loop, at the least: y, r and u as Python floats in lists and
# then as arrays, the noise drawn beforehand, the estimate (measured: 300 bytes for a full-form
# controller's run of a million samples with noise).
BYTES_PER_SAMPLE = 400


def check_steps(steps: object) -> int:
    """``steps`` as an int; a run too long for this process's memory is refused before it starts
    rather than after it has taken the machine's memory."""
    if isinstance(steps, bool) or not isinstance(steps, numbers.Integral):
        raise TypeError(f"steps must be an int, got {type(steps).__name__}")
    count = int(steps)
    if count < 1:
        raise ValueError(f"steps must be at least 1, got {count}")
    memory = usable_memory()
    if count * BYTES_PER_SAMPLE > memory:
        raise ValueError(f"steps must fit in memory: {count} samples take at least {count * BYTES_PER_SAMPLE / 1e9:.3g} "
                         f"GB ({BYTES_PER_SAMPLE} bytes each), more than the {memory / 1e9:.3g} GB this process may use")
    return count


def usable_memory() -> int:
    """The bytes this process may take: the machine's memory, or its address-space limit if lower."""
    import resource

    memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    limit = resource.getrlimit(resource.RLIMIT_AS)[0]
    return memory if limit == resource.RLIM_INFINITY else min(memory, limit)


def check_non_negative(value: object, argument: str, meaning: str) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{argument} must be a number, got {type(value).__name__}")
    if not (0.0 <= float(value) < math.inf):
        raise ValueError(f"{argument} must be a finite {meaning} >= 0, got {value}")
    return float(value)


def check_sample_time(dt: object) -> float | None:
    if dt is None:
        return None
    if isinstance(dt, bool) or not isinstance(dt, numbers.Real):
        raise TypeError(f"dt must be a number of seconds or None, got {type(dt).__name__}")
    if not 0.0 < float(dt) < math.inf:
        raise ValueError(f"dt must be a positive number of seconds, got {dt}")
    return float(dt)


def check_noise(noise: object) -> float:
    return check_non_negative(noise, "noise", "standard deviation")


def loop_count(controller: Controller) -> int | None:
    """``dim`` of a multi-loop controller, None for a single-loop one."""
    if not callable(getattr(controller, "update", None)):
        raise TypeError(f"controller must have an update(y, r) method, got {type(controller).__name__}")
    dim = getattr(controller, "dim", None)
    return dim if isinstance(dim, int) else None


def is_plant(candidate: object) -> TypeGuard[Plant]:
    return not isinstance(candidate, type) and all(callable(getattr(candidate, name, None)) for name in ("output", "step"))


def plant_instance(plant: Plant | PlantFactory, argument: str = "plant") -> Plant:
    """The plant itself, or a fresh one from a factory."""
    if is_plant(plant):
        return plant
    if not callable(plant):
        raise TypeError(f"{argument} must be a plant (with output() and step(u)) or a zero-argument "
                        f"callable returning one, got {type(plant).__name__}")
    made = plant()
    if not is_plant(made):
        raise TypeError(f"{argument} returned {type(made).__name__}, which lacks output() and step(u)")
    return made


def check_output(value: object, dim: int | None, argument: str = "plant") -> None:
    """A single-loop plant outputs a number; a multi-loop plant a sequence of ``dim`` numbers."""
    if dim is None:
        if not isinstance(value, numbers.Real):
            raise TypeError(f"{argument} output() must be a number for a single-loop controller, "
                            f"got {type(value).__name__}")
        return
    try:
        length = len(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{argument} output() must be a sequence of {dim} numbers for a controller with "
                        f"dim {dim}, got {type(value).__name__}") from None
    if length != dim:
        raise ValueError(f"{argument} output() has length {length}, but the controller has dim {dim}")


def reference_function(reference: Reference, steps: int, dim: int | None, argument: str = "reference") -> ReferenceAt:
    """A callable of k for any accepted reference (or other signal named ``argument``); arrays are
    checked against (steps,) or (steps, dim)."""
    if callable(reference):
        check_output(reference(0), dim, argument=argument)
        return reference
    try:
        values = np.asarray(reference, dtype=np.float64)
    except (TypeError, ValueError):
        raise TypeError(f"{argument} must be a callable of k or an array of numbers, "
                        f"got {type(reference).__name__}") from None
    expected = (steps,) if dim is None else (steps, dim)
    if values.shape != expected:
        raise ValueError(f"{argument} has shape {values.shape}, expected {expected} for {steps} steps"
                         + ("" if dim is None else f" and dim {dim}"))
    rows: Sequence[Any] = values.tolist()
    return rows.__getitem__


def signal_values(signal: Reference, steps: int, dim: int | None, argument: str) -> list[Any]:
    """The values of a reference or disturbance for every sample, each checked to be finite."""
    value_at = reference_function(signal, steps, dim, argument)
    values = [value_at(k) for k in range(steps)]
    # Every run of a search takes its disturbance's values through here: one array's check, not a
    # sum for every sample (which cost three quarters of a run).
    try:
        first = first_not_finite(values)
    except (TypeError, ValueError):  # values of other shapes or types: checked one by one
        first = 0
    if first is not None:
        for k in range(first, steps):
            check_reference_value(values[k], k, argument)
    return values


def first_not_finite(values: Any) -> int | None:
    """The first sample of an array of values (or rows) that is not finite, or None."""
    rows = np.asarray(values, dtype=np.float64).reshape(len(values), -1)
    bad = np.flatnonzero(~np.isfinite(rows).all(axis=1))
    return int(bad[0]) if bad.size else None


def check_reference_value(value: Any, k: int, argument: str = "reference") -> None:
    """A reference that is not finite makes the loop look as if it diverged: name the reference."""
    total = float(np.sum(value))
    if total - total:
        raise ValueError(f"{argument} is not finite at k = {k}: {value!r}")
