"""Parameters from a YAML file: load_config_from_yaml returns the eleven constructor arguments.

Run: python examples/04_yaml_config.py [steps]   (reads config.yaml beside this script)
"""

import sys
from pathlib import Path

from ovik import PFDLController, load_config_from_yaml

steps = int(sys.argv[1]) if len(sys.argv) > 1 else 200
path = Path(__file__).with_name("config.yaml")

parameters = load_config_from_yaml(True, str(path))
print("from", path.name, "->", parameters)
controller = PFDLController(*parameters)
print(controller)

defaults = load_config_from_yaml(False)  # no file read: the default parameter set
print("defaults:", defaults)

y = 0.0
for k in range(steps):
    u = controller.update(y, 0.8)
    y = 0.7 * y + 0.3 * u
print(f"after {steps} steps: y={y:.4f} (setpoint 0.8)")

try:
    load_config_from_yaml(True, str(path.with_name("missing.yaml")))
except ValueError as error:
    print("a missing file is reported as:", str(error).splitlines()[0])
