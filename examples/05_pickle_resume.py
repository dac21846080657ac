"""Saving a running controller and resuming it later, e.g. across a restart of the process.

pickle stores the parameters, the current estimate and the histories: the resumed controller
continues from exactly the saved state. One value differs by design: its reset value is the
estimate at saving time (the original keeps the one built from initial_phi), so the two part ways
only when an estimator falls back to its reset value.

Run: python examples/05_pickle_resume.py [steps]
"""

import pickle
import sys
import tempfile
from pathlib import Path

from ovik import FFDLController

steps = int(sys.argv[1]) if len(sys.argv) > 1 else 200


def plant(y: float, u: float) -> float:
    return 0.8 * y + 0.3 * u - 0.05 * y * y


controller = FFDLController(l_y=1, l_u=2, rho=0.7, lambda_=0.3)
y = 0.0
for k in range(steps // 2):
    y = plant(y, controller.update(y, 1.0))

with tempfile.TemporaryDirectory() as directory:
    saved = Path(directory) / "controller.pickle"
    saved.write_bytes(pickle.dumps(controller))
    resumed: FFDLController = pickle.loads(saved.read_bytes())

print("saved  ", controller, controller.get_phi())
print("resumed", resumed, resumed.get_phi())

# Both continue from the same output; a new setpoint keeps the loop moving.
u_a, u_b = controller.update(y, 0.5), resumed.update(y, 0.5)
print(f"first input after resuming: original {u_a:.6f}, resumed {u_b:.6f}, identical: {u_a == u_b}")
y_a, y_b = plant(y, u_a), plant(y, u_b)
for k in range(steps - steps // 2 - 1):
    y_a = plant(y_a, controller.update(y_a, 0.5))
    y_b = plant(y_b, resumed.update(y_b, 0.5))
print(f"after {steps} steps: original y={y_a:.4f}, resumed y={y_b:.4f} (setpoint 0.5)")
