"""Simulate a closed loop, read its metrics and draw it: one call each with ovik.sim.

The plant y(k+1) = 0.8·y(k) + 0.5·tanh(u(k−2)) saturates and answers two samples late.

Run: python examples/07_simulate_and_measure.py [steps]   (writes 07_response.png with matplotlib)
"""

import importlib.util
import math
import sys

from ovik import PFDLController
from ovik.sim import simulate

steps = int(sys.argv[1]) if len(sys.argv) > 1 else 400


class DelayedTanh:
    def __init__(self) -> None:
        self.y = 0.0
        self.inputs = [0.0, 0.0]  # u(k-2), u(k-1)

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        self.y = 0.8 * self.y + 0.5 * math.tanh(self.inputs[0])
        self.inputs = [self.inputs[1], u]


def reference(k: int) -> float:
    return 0.8 if (k // 100) % 2 == 0 else 0.2


response = simulate(PFDLController(l_u=3, rho=0.6, lambda_=0.5), DelayedTanh, reference, steps, noise=0.01, seed=1)
m = response.metrics
print(f"IAE {m.iae:.3f}  ISE {m.ise:.3f}  overshoot {100 * m.overshoot:.1f} %  "
      f"settling {m.settling_time:g} samples  rise {m.rise_time:g} samples  peak |u| {m.peak_u:.3f}")
print(response.summary())
if importlib.util.find_spec("matplotlib") is not None:
    response.plot("PFDL l_u=3 on a delayed tanh plant", path="07_response.png")
    print("figure: 07_response.png")
