"""The smallest closed loop: a CFDL controller tracks a setpoint on a nonlinear plant.

Run: python examples/01_minimal_loop.py [steps]
"""

import sys

from ovik import CFDLController

steps = int(sys.argv[1]) if len(sys.argv) > 1 else 200

controller = CFDLController(rho=0.6, lambda_=0.5, u_min=-2.0, u_max=2.0)
y = 0.0
for k in range(steps):
    yd = 1.0 if k < steps // 2 else 0.5  # a setpoint change half-way
    u, delta_y, delta_u, e, phi = controller.update(y, yd)
    y = 0.6 * y + 0.4 * u + 0.1 * u * u  # the plant, unknown to the controller
    if k % max(steps // 10, 1) == 0:
        print(f"k={k:4d}  yd={yd:.2f}  y={y:+.4f}  u={u:+.4f}  phi={phi:.4f}")

print(f"final: y={y:.4f} (setpoint 0.5), estimate {controller.get_phi()}")
