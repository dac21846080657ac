"""Tune a controller for a plant, save the parameters as YAML, load them back and deploy.

Run: python examples/08_tune_and_save.py [steps]   (writes tuned.yaml in the current directory)
"""

import sys

from ovik import PFDLController, load_config_from_yaml
from ovik.sim import simulate, tune
from ovik.sim.plants import FirstOrderDeadTime

steps = int(sys.argv[1]) if len(sys.argv) > 1 else 400


def reference(k: int) -> float:
    return 0.5 if (k // 100) % 2 == 0 else -0.5


# An actuator limited to ±1 on a slow plant with three samples of dead time; the controller
# knows the limits (fixed), the tuner finds rho, lambda_, eta, mu and initial_phi.
result = tune(PFDLController, FirstOrderDeadTime, reference, steps, fixed={"l_u": 3, "u_min": -1.0, "u_max": 1.0},
              time_budget=3.0)
tuned_iae = result.response.metrics.iae  # the score adds the input's swing to it
print(f"{result.evaluations} evaluations in {result.seconds:.1f} s: IAE {tuned_iae:.3f}, "
      f"score {result.nominal_score:.3f} ({result.score:.3f} at worst with the input gain 10 % off)")
print({name: round(value, 4) if isinstance(value, float) else value for name, value in result.params.items()})

path = result.to_yaml("tuned.yaml")
deployed = PFDLController(*load_config_from_yaml(True, path))
again = simulate(deployed, FirstOrderDeadTime, reference, steps)
print(f"reloaded from {path}: IAE {again.metrics.iae:.3f} (same: {again.metrics.iae == tuned_iae})")
