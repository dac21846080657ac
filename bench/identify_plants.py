"""Plants behind bench/identify_bench.py, none of them in the package: each has a structure that
identification has to find (dead time, a lightly damped pole pair, a static nonlinearity, coupling
between two loops, a gain that drifts with time). Module-level classes, so their factories pickle."""

import math
from collections import deque


class LightlyDamped:
    """y(k+1) = 2r·cos θ·y(k) − r²·y(k−1) + (1 − 2r·cos θ + r²)·u(k−1): unit gain, damping ≈ 0.14."""

    def __init__(self, r: float = 0.96, theta: float = 0.3) -> None:
        self.a1, self.a2 = 2.0 * r * math.cos(theta), -r * r
        self.b = 1.0 - self.a1 - self.a2
        self.y = (0.0, 0.0)
        self.u_prev = 0.0

    def output(self) -> float:
        return self.y[0]

    def step(self, u: float) -> None:
        y0, y1 = self.y
        self.y = (self.a1 * y0 + self.a2 * y1 + self.b * self.u_prev, y0)
        self.u_prev = u


class TanhInput:
    """A static nonlinearity before first-order dynamics with two samples of dead time:
    y(k+1) = 0.9·y(k) + 0.15·tanh(2·u(k−2))."""

    def __init__(self) -> None:
        self.y = 0.0
        self.pending = deque([0.0, 0.0])

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        self.pending.append(u)
        self.y = 0.9 * self.y + 0.15 * math.tanh(2.0 * self.pending.popleft())


class Coupled:
    """Two first-order loops, each input also acting on the other loop a sample later."""

    def __init__(self) -> None:
        self.y = [0.0, 0.0]
        self.u_prev = [0.0, 0.0]

    def output(self) -> list[float]:
        return list(self.y)

    def step(self, u: list[float]) -> None:
        y1, y2 = self.y
        p1, p2 = self.u_prev
        self.y = [0.88 * y1 + 0.12 * u[0] + 0.05 * p2, 0.9 * y2 + 0.04 * p1 + 0.1 * u[1]]
        self.u_prev = [u[0], u[1]]


class Drifting:
    """y(k+1) = 0.9·y(k) + 0.1·g(k)·u(k−1) with a gain g(k) = 1 + k / 4000 rising slowly with time;
    ``start`` is the sample the plant's clock starts at (a log taken earlier than the run)."""

    def __init__(self, start: int = 0) -> None:
        self.k = start
        self.y = 0.0
        self.u_prev = 0.0

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        self.y = 0.9 * self.y + 0.1 * (1.0 + self.k / 4000.0) * self.u_prev
        self.u_prev = u
        self.k += 1
