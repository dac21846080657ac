"""Choosing the pseudo-orders: PFDL l_u and FFDL l_y, l_u compared on one plant.

A plant with a slow pole and input delay dynamics is where longer histories pay off. Each
candidate runs the same square-wave reference; the smallest integral of absolute error wins.

Run: python examples/02_choosing_orders.py [steps]
"""

import sys

from ovik import FFDLController, PFDLController

steps = int(sys.argv[1]) if len(sys.argv) > 1 else 400


def iae(controller: PFDLController | FFDLController) -> float:
    y, y_prev, u_prev = 0.0, 0.0, 0.0
    total = 0.0
    for k in range(steps):
        yd = 1.0 if (k // 50) % 2 == 0 else -1.0
        u = controller.update(y, yd)
        # Second-order plant with a mild nonlinearity; the previous input still acts.
        y, y_prev = 1.2 * y - 0.35 * y_prev + 0.3 * u + 0.2 * u_prev - 0.05 * y**3, y
        u_prev = u
        total += abs(yd - y)
    return total


candidates: list[tuple[str, PFDLController | FFDLController]] = [
    (f"PFDL l_u={n}", PFDLController(l_u=n, rho=0.8, lambda_=0.2)) for n in (1, 2, 3)
]
candidates += [
    (f"FFDL l_y={ly} l_u={lu}", FFDLController(l_y=ly, l_u=lu, rho=0.8, lambda_=0.2))
    for ly, lu in ((1, 1), (1, 2), (2, 2))
]

results = sorted((iae(controller), name) for name, controller in candidates)
for value, name in results:
    print(f"{name:<16} IAE {value:10.3f}")
print(f"best: {results[0][1]}")
