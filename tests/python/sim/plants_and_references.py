"""Plants, references and a call log shared by the ovik.sim tests (fixtures are in conftest.py); the
delayed tanh plant is the tuning benchmark's."""

from tuning_plants import DelayedTanh

STEPS = 200


class CallLog:
    """A plant, a reference and a controller that write every call into one shared list."""

    def __init__(self) -> None:
        self.calls: list[tuple] = []
        self.y = 0.0

    def output(self) -> float:
        self.calls.append(("output",))
        return self.y

    def step(self, u: float) -> None:
        self.calls.append(("step", u))
        self.y += 0.5 * u

    def reference(self, k: int) -> float:
        self.calls.append(("reference", k))
        return 1.0

    def update(self, y: float, r: float) -> float:
        self.calls.append(("update", y, r))
        return 0.25 * (r - y)

    def get_phi(self) -> list[float]:
        return [1.0]


def square_wave(k: int) -> float:
    return 1.0 if (k // 50) % 2 == 0 else 0.0


class FirstOrderPlant(DelayedTanh):
    """y(k+1) = 0.8·y(k) + 0.3·u(k−2): the known small structure identification must recover."""

    def step(self, u: float) -> None:
        self.y = 0.8 * self.y + 0.3 * self.inputs[0]
        self.inputs = [self.inputs[1], u]


class TwoByTwoPlant:
    """Two first-order loops, each input also acting on the other loop."""

    def __init__(self) -> None:
        self.y = [0.0, 0.0]

    def output(self) -> list[float]:
        return list(self.y)

    def step(self, u: list[float]) -> None:
        y1, y2 = self.y
        self.y = [0.85 * y1 + 0.15 * u[0] + 0.05 * u[1], 0.9 * y2 + 0.04 * u[0] + 0.1 * u[1]]
