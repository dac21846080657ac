"""From a logged step test to a tuned controller, never touching the plant after the test.

A "plant" (here a simulated heater: a valve with a nonlinear characteristic, a first-order lag and
four samples of dead time) is bump-tested once; the log is saved as CSV. Everything after that
reads only the file: identify a model (and an ensemble of fits), tune for the ensemble's worst
case, save the parameter file, and, only to show how it went, run the tuned controller on the
plant.

Run: python examples/12_from_step_test_to_controller.py [steps]   (writes step_test.csv and tuned.yaml)
"""

import csv
import sys
from collections import deque

from ovik import PFDLController, load_config_from_yaml
from ovik.sim import identify, simulate, step_test, tune
from ovik.sim.identification.log_file import read_log

steps = int(sys.argv[1]) if len(sys.argv) > 1 else 400


class Heater:
    """y(k+1) = 0.92·y(k) + 0.08·valve(u(k−4)), valve(u) = 1.6·u / (1 + 0.6·|u|)."""

    def __init__(self) -> None:
        self.y = 0.0
        self.pending = deque([0.0] * 4)

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        self.pending.append(u)
        v = self.pending.popleft()
        self.y = 0.92 * self.y + 0.08 * 1.6 * v / (1.0 + 0.6 * abs(v))


# 1. The step test: the input held at random levels in [-1, 1] for 8–30 samples each, noise σ = 0.01.
u, y = step_test(Heater, 2000, -1.0, 1.0, noise=0.01, seed=7)
with open("step_test.csv", "w", newline="") as file:
    writer = csv.writer(file)
    writer.writerow(["k", "mv", "pv"])
    writer.writerows([k, repr(float(u[k])), repr(float(y[k]))] for k in range(len(u)))

# 2. From the file on, no plant: identify it, then tune against the worst of the ensemble.
u_logged, y_logged, note = read_log("step_test.csv", u=["mv"], y=["pv"])
model = identify(u_logged, y_logged)
print(f"{note}\n{model.summary()}")


def reference(k: int) -> float:
    return 0.6 if (k // 100) % 2 == 0 else -0.2


low, high = model.input_range  # tune only where the log shows the plant
# The ensemble spans what the log leaves uncertain; a margin of ±30 % on the input gain covers how
# the plant may change after the log.
result = tune(PFDLController, model.ensemble, reference, steps, fixed={"l_u": 3, "u_min": low, "u_max": high},
              aggregate="worst", gain_margin=0.3, gain_sign=model.gain_sign, noise=0.01, time_budget=3.0)
print(f"tuned on {len(model.ensemble)} models in {result.seconds:.1f} s: worst-case IAE {result.score:.3f}")
path = result.to_yaml("tuned.yaml")

# 3. Only to show how it went: the deployed parameters on the real plant, against the defaults.
deployed = PFDLController(*load_config_from_yaml(True, str(path)))
tuned_iae = simulate(deployed, Heater, reference, steps, noise=0.01, seed=1).metrics.iae
default_iae = simulate(PFDLController(l_u=3, u_min=low, u_max=high), Heater, reference, steps, noise=0.01,
                       seed=1).metrics.iae
print(f"on the plant: IAE {tuned_iae:.3f} tuned from the log, {default_iae:.3f} with the defaults"
      f" ({'better' if tuned_iae < default_iae else 'not better'})")
