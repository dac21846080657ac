"""Robust tuning: a controller tuned for the exact model against one tuned, as tune does by default,
for the worst of input gains from 0.9 to 1.1; and their sensitivity curves (IAE against the
plant's input gain, 0.5 to 1.5) in one figure.

Run: python examples/11_robust_tuning.py [steps]   (writes sensitivity.png in the current directory;
needs matplotlib)
"""

import math
import sys

from ovik import CFDLController
from ovik.sim import tune
from ovik.sim.tuning.robustness import Sensitivity

steps = int(sys.argv[1]) if len(sys.argv) > 1 else 1000


class Plant:
    """y(k+1) = 0.8·y(k) + 0.5·tanh(u(k−2)): a saturating actuator, two samples of dead time."""

    def __init__(self) -> None:
        self.y, self.inputs = 0.0, [0.0, 0.0]

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        self.y = 0.8 * self.y + 0.5 * math.tanh(self.inputs[0])
        self.inputs = [self.inputs[1], u]


def reference(k: int) -> float:
    return 1.0 if (k // 150) % 2 == 0 else 0.3


exact = tune(CFDLController, Plant, reference, steps, gain_margin=0, time_budget=4.0)
robust = tune(CFDLController, Plant, reference, steps, time_budget=4.0)  # gain_margin=0.1
curves = {"tuned for the exact plant": exact.sensitivity(),
          "tuned for gains 0.9 … 1.1 (default)": robust.sensitivity()}
for name, curve in curves.items():
    at = dict(zip(curve.gains.tolist(), curve.iae["every input"].tolist()))
    print(f"{name}: IAE {at[1.0]:.2f} nominal, {max(at[0.9], at[1.0], at[1.1]):.2f} worst of gains 0.9, 1, 1.1")

both = Sensitivity(curve.gains, {name: curve.iae["every input"] for name, curve in curves.items()},
                   tuned_for=curve.tuned_for)
both.plot("CFDL on y(k+1) = 0.8·y(k) + 0.5·tanh(u(k−2))", path="sensitivity.png")
print("figure: sensitivity.png")
