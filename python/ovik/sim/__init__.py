"""Closed-loop simulation, response metrics and automatic tuning for the ovik controllers.

``simulate`` runs a controller against a plant and returns a ``Response`` (signals, metrics,
figure); ``tune`` searches a controller's parameters for the best closed loop and returns a
``TuneResult``; ``identify`` fits plant models to logged data for both; ``ovik.sim.plants`` has
plants to try, including python-control systems; ``ovik.sim.robust`` has the perturbed plants
robust tuning scores and the sensitivity curve. ``SimWarning`` and its categories warn of results
that may not be what they seem.
"""

from ovik.sim.interfaces import Plant, PlantFactory
from ovik.sim.metrics import Metrics
from ovik.sim.response import Response
from ovik.sim.closed_loop import simulate
from ovik.sim.tuner import Trial, TuneError, TuneResult, tune
from ovik.sim.identify import IdentifiedModel, identify
from ovik.sim.step_test import step_test
from ovik.sim.warning_categories import EstimatorFrozenWarning, PoorFitWarning, SimWarning

__all__ = ["EstimatorFrozenWarning", "IdentifiedModel", "Metrics", "Plant", "PlantFactory", "PoorFitWarning",
           "Response", "SimWarning", "Trial", "TuneError", "TuneResult", "identify", "simulate", "step_test", "tune"]
