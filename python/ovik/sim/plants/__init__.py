"""Plants to try the controllers on: the demonstration's two, a first-order plant with dead time and
input saturation, discrete-time python-control systems (:func:`from_control`), and plant factories
behind a scaled, later input (:class:`PerturbedPlant`).

A plant factory is any zero-argument callable returning a fresh plant; for the classes here with
arguments, ``functools.partial(SwitchingPlant, switch_at=500)`` is one (and it pickles).
"""

from ovik.sim.plants.examples import CoupledPlant, FirstOrderDeadTime, SwitchingPlant, SwitchingPlants, switching_plant
from ovik.sim.plants.perturbed import PerturbedPlant
from ovik.sim.plants.python_control import from_control

__all__ = ["CoupledPlant", "FirstOrderDeadTime", "PerturbedPlant", "SwitchingPlant", "SwitchingPlants", "from_control",
           "switching_plant"]
