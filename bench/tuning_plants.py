"""Plants behind the benchmarks' tuning figures (bench/sim_bench.py, bench/structure_bench.py),
none of them in the package: a static nonlinearity behind dead time, a lightly damped pair, a
negative gain, integrators with and without loss, an under-damped pair behind dead time, a valve
with a dead band. Module-level classes, so their factories pickle; the tests use them too."""

import math


class DelayedTanh:
    """y(k+1) = 0.8·y(k) + 0.5·tanh(u(k−2))."""

    def __init__(self) -> None:
        self.y, self.inputs = 0.0, [0.0, 0.0]

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        self.y = 0.8 * self.y + 0.5 * math.tanh(self.inputs[0])
        self.inputs = [self.inputs[1], u]


class LightlyDamped:
    """Second order, poles at 0.95·e^(±0.3j) (damping about 0.17), unit static gain."""

    def __init__(self) -> None:
        self.y, self.y_prev = 0.0, 0.0
        a1, a2 = 2 * 0.95 * math.cos(0.3), -0.95**2
        self.a1, self.a2, self.b = a1, a2, 1.0 - a1 - a2

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        self.y, self.y_prev = self.a1 * self.y + self.a2 * self.y_prev + self.b * u, self.y


class NegativeGain:
    """y(k+1) = 0.7·y(k) − 0.6·u(k) + 0.1·u(k)²: a falling output for a rising input."""

    def __init__(self) -> None:
        self.y = 0.0

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        self.y = 0.7 * self.y - 0.6 * u + 0.1 * u * u


class Integrating:
    """y(k+1) = y(k) + 0.1·u(k−1) − 0.02·y(k)·|y(k)|: an integrator with a small loss."""

    def __init__(self) -> None:
        self.y, self.u_prev = 0.0, 0.0

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        self.y = self.y + 0.1 * self.u_prev - 0.02 * self.y * abs(self.y)
        self.u_prev = u


class UnderdampedDeadTime:
    """Second order with damping 0.2 (poles at 0.9·e^(±0.25j)), three samples of input delay, unit gain."""

    def __init__(self) -> None:
        self.y, self.y_prev, self.inputs = 0.0, 0.0, [0.0, 0.0, 0.0]
        self.a1, self.a2 = 2 * 0.9 * math.cos(0.25), -0.9**2
        self.b = 1.0 - self.a1 - self.a2

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        self.y, self.y_prev = self.a1 * self.y + self.a2 * self.y_prev + self.b * self.inputs[0], self.y
        self.inputs = [*self.inputs[1:], u]


class PureIntegrator:
    """y(k+1) = y(k) + 0.05·u(k−1): an integrator without loss."""

    def __init__(self) -> None:
        self.y, self.u_prev = 0.0, 0.0

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        self.y += 0.05 * self.u_prev
        self.u_prev = u


class DeadZoneValve:
    """y(k+1) = 0.9·y(k) + 0.1·v(k−1), v the valve's flow: nothing within ±0.1 of zero (stiction's
    dead band), u − 0.1·sign(u) beyond."""

    def __init__(self) -> None:
        self.y, self.v_prev = 0.0, 0.0

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        self.y = 0.9 * self.y + 0.1 * self.v_prev
        self.v_prev = 0.0 if abs(u) <= 0.1 else u - math.copysign(0.1, u)


# The seven plants by the name the benchmarks' tables give them, with the sign of each one's gain.
NAMED_PLANTS = [
    ("delayed tanh", DelayedTanh, 1),
    ("lightly damped", LightlyDamped, 1),
    ("negative gain", NegativeGain, -1),
    ("integrating", Integrating, 1),
    ("under-damped DT", UnderdampedDeadTime, 1),
    ("pure integrator", PureIntegrator, 1),
    ("dead-zone valve", DeadZoneValve, 1),
]


def steps_both_ways(k: int) -> float:
    """The benchmarks' reference: 1.0 and 0.3 in turn, 150 samples each."""
    return 1.0 if (k // 150) % 2 == 0 else 0.3
