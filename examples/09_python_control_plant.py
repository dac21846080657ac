"""A plant from python-control: a lightly damped second-order system, sampled at 0.1 s.

Run: python examples/09_python_control_plant.py [steps]   (needs python-control: pip install "ovik[control]")
"""

import sys

import control  # type: ignore[import-untyped]

from ovik import FFDLController
from ovik.sim import simulate, tune
from ovik.sim.plants import from_control

steps = int(sys.argv[1]) if len(sys.argv) > 1 else 400

# Natural frequency 2 rad/s, damping 0.1, zero-order hold at 0.1 s.
resonant = control.c2d(control.tf([4.0], [1.0, 0.4, 4.0]), 0.1)
plant = from_control(resonant)


def reference(k: int) -> float:
    return 1.0 if (k // 100) % 2 == 0 else 0.0


# A cautious hand tuning: a large lambda_ damps the input's moves (with lambda_=1 this loop is unstable).
hand = simulate(FFDLController(l_y=1, l_u=2, rho=0.5, lambda_=10.0), plant, reference, steps)
tuned = tune(FFDLController, plant, reference, steps, fixed={"l_y": 1, "l_u": 2}, time_budget=3.0)
print(f"by hand: {hand.summary()}")
print(f"tuned:   {tuned.response.summary()}")
