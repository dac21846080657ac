"""The example plants: the demonstration's switching and coupled plants, and a first-order plant
with dead time and input saturation."""

import functools
import math
from collections import deque
from collections.abc import Sequence

import numpy as np
from numpy.typing import NDArray

from ovik.sim.interfaces import Vectorised

__all__ = ["CoupledPlant", "FirstOrderDeadTime", "SwitchingPlant", "SwitchingPlants", "switching_plant"]


class SwitchingPlant:
    """A single-loop nonlinear plant whose structure changes at sample ``switch_at``:
    y(k+1) = y(k)/(1 + y(k)²) + u(k)³ before, then
    y(k+1) = (y(k) y(k−1) y(k−2) u(k−1) (y(k−2) − 1) + a u(k)) / (1 + y(k−1)² + y(k−2)²)."""

    def __init__(self, switch_at: int, a: float = 1.0) -> None:
        self.switch_at = switch_at
        self.a = a
        self.k = 0
        self.y = (0.0, 0.0, 0.0)  # y(k), y(k-1), y(k-2)
        self.u_prev = 0.0

    def output(self) -> float:
        return self.y[0]

    def step(self, u: float) -> None:
        y0, y1, y2 = self.y
        if self.k < self.switch_at:
            y_next = y0 / (1.0 + y0 * y0) + u**3
        else:
            y_next = (y0 * y1 * y2 * self.u_prev * (y2 - 1.0) + self.a * u) / (1.0 + y1 * y1 + y2 * y2)
        self.y = (y_next, y0, y1)
        self.u_prev = u
        self.k += 1


class SwitchingPlants:
    """n copies of :class:`SwitchingPlant` in numpy arrays, for lockstep runs."""

    def __init__(self, n: int, switch_at: int, a: float = 1.0) -> None:
        self.switch_at, self.a, self.k = switch_at, a, 0
        self.y0, self.y1, self.y2, self.u_prev = (np.zeros(n) for _ in range(4))

    def output(self) -> NDArray[np.float64]:
        return self.y0

    def step(self, u: NDArray[np.float64]) -> None:
        y0, y1, y2 = self.y0, self.y1, self.y2
        if self.k < self.switch_at:
            y_next = y0 / (1.0 + y0 * y0) + u**3
        else:
            y_next = (y0 * y1 * y2 * self.u_prev * (y2 - 1.0) + self.a * u) / (1.0 + y1 * y1 + y2 * y2)
        self.y0, self.y1, self.y2 = y_next, y0, y1
        self.u_prev = u
        self.k += 1


def switching_plant(switch_at: int, a: float = 1.0) -> Vectorised:
    """A factory of :class:`SwitchingPlant` that also makes batches for lockstep runs."""
    return Vectorised(functools.partial(SwitchingPlant, switch_at, a), functools.partial(SwitchingPlants,
                                                                                          switch_at=switch_at, a=a))


class CoupledPlant:
    """The coupled, non-affine 2x2 plant of Zhai, Chai, Yang, Ge and Lee (stable adaptive neural
    network control of MIMO nonaffine nonlinear discrete-time systems)."""

    def __init__(self) -> None:
        self.y1 = (0.0, 0.0)  # y1(k), y1(k-1)
        self.y2 = (0.0, 0.0)
        self.u_prev = (0.0, 0.0)

    def output(self) -> list[float]:
        return [self.y1[0], self.y2[0]]

    def step(self, u: Sequence[float]) -> None:
        y1, y1p = self.y1
        y2, y2p = self.y2
        u1, u2 = u[0], u[1]
        u1p, u2p = self.u_prev
        y1_next = (
            0.9 * y1 - 0.3 * y1p / (1.0 + y2p * y2p) + 0.7 * u1 + 0.1 * y1p * y1p * y2 * y2
            + 0.3 * math.sin(u1p) - 0.7 * u2 + 0.6 * u2p
        )
        y2_next = (
            -0.1 * y2p + 0.3 * y1p * y2 + 0.8 * math.sin(u1) + 0.1 * u1p
            + 0.9 * u2 + 0.2 * u2p + 0.1 * u2p * u2p
        )
        self.y1 = (y1_next, y1)
        self.y2 = (y2_next, y2)
        self.u_prev = (u1, u2)


class FirstOrderDeadTime:
    """y(k+1) = a·y(k) + (1 − a)·gain·sat(u(k − dead_time)), a = exp(−1/time_constant), where
    sat clips the input to [u_min, u_max] as an actuator does. Times are in samples."""

    def __init__(self, gain: float = 1.0, time_constant: float = 10.0, dead_time: int = 3,
                 u_min: float = -1.0, u_max: float = 1.0) -> None:
        if not time_constant > 0.0:
            raise ValueError(f"time_constant must be positive, got {time_constant}")
        if dead_time < 0:
            raise ValueError(f"dead_time must be >= 0, got {dead_time}")
        if not u_min <= u_max:
            raise ValueError(f"u_min must not exceed u_max, got {u_min} > {u_max}")
        self.pole = math.exp(-1.0 / time_constant)
        self.input_gain = (1.0 - self.pole) * gain
        self.u_min, self.u_max = u_min, u_max
        self.y = 0.0
        self.pending = deque([0.0] * dead_time)  # inputs applied but not yet acting

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        self.pending.append(min(max(u, self.u_min), self.u_max))
        self.y = self.pole * self.y + self.input_gain * self.pending.popleft()
