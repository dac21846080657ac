"""The compact-form estimate follows a plant whose gain triples half-way (figure of the Concepts page).

Writes estimate_follows_gain.png in the current directory.
"""

from ovik import CFDLController
from ovik.sim import simulate


class GainStep:
    """y(k+1) = 0.6·y(k) + g·u(k), with g = 0.4 for the first 200 samples and 1.2 after."""

    def __init__(self) -> None:
        self.y, self.k = 0.0, 0

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        gain = 0.4 if self.k < 200 else 1.2
        self.y = 0.6 * self.y + gain * u
        self.k += 1


def reference(k: int) -> float:
    return 1.0 if (k // 50) % 2 == 0 else -1.0


response = simulate(CFDLController(rho=0.8, lambda_=0.5), GainStep, reference, 400)
response.plot("CFDL on a plant whose gain triples at k = 200", path="estimate_follows_gain.png")
print(response.summary())
