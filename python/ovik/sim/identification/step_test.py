"""A step test ("bump test") on a simulated plant: the log ``identify`` learns from."""

from collections.abc import Sequence
import numpy as np
from numpy.typing import NDArray

from ovik.sim.interfaces import Plant, PlantFactory
from ovik.sim.simulation.checks import check_noise, check_steps, plant_instance

__all__ = ["step_test"]


def step_test(plant: Plant | PlantFactory, steps: int, low: float | Sequence[float], high: float | Sequence[float], *,
              hold: tuple[int, int] = (8, 30), noise: float = 0.0, seed: int | None = None
              ) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """Holds each input at random levels in [``low``, ``high``] (one value, or one per loop) for
    ``hold[0]`` to ``hold[1]`` samples at a time, ``steps`` samples long, and returns ``(u, y)``
    as ``identify`` takes them: ``y[k]`` is the output plus Gaussian noise of standard deviation
    ``noise``, measured before ``u[k]`` is applied; shapes ``(steps,)``, or ``(steps, dim)`` for a
    plant whose output is a sequence of ``dim`` values."""
    steps = check_steps(steps)
    noise = check_noise(noise)
    if not (isinstance(hold, tuple) and len(hold) == 2 and all(isinstance(h, int) for h in hold)
            and 1 <= hold[0] <= hold[1]):
        raise ValueError(f"hold must be a pair of ints (shortest, longest) with 1 <= shortest <= longest, got {hold!r}")
    instance = plant_instance(plant)
    first = instance.output()
    loops = None if np.ndim(first) == 0 else len(first)
    width = loops or 1
    lows, highs = (np.broadcast_to(np.asarray(bound, dtype=np.float64), (width,)) for bound in (low, high))
    if not (np.all(np.isfinite(lows)) and np.all(np.isfinite(highs)) and np.all(lows < highs)):
        raise ValueError(f"low must be below high, both finite, got low={low!r} and high={high!r}")
    rng = np.random.default_rng(seed)
    u = np.empty((steps, width))
    for column in range(width):
        k = 0
        while k < steps:
            length = int(rng.integers(hold[0], hold[1] + 1))
            u[k:k + length, column] = rng.uniform(lows[column], highs[column])
            k += length
    y = np.empty((steps, width))
    for k in range(steps):
        y[k] = instance.output()
        instance.step(u[k, 0] if loops is None else u[k].tolist())
    y += rng.normal(0.0, noise, y.shape) if noise > 0.0 else 0.0
    return (u[:, 0], y[:, 0]) if loops is None else (u, y)
