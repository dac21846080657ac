"""Closed-loop simulation, response metrics and automatic tuning for the ovik controllers.

``simulate`` runs a controller against a plant and returns a ``Response`` (signals, metrics,
figure), ``simulate_many`` runs many single-loop controllers against copies of one plant at once;
``tune`` searches a controller's parameters for the best closed loop and returns a ``TuneResult``
(``tune("auto", ...)`` also chooses the form and orders, beside a PID tuned on the same score:
``PID``, ``DecentralisedPID``);
``identify`` fits plant models to logged data for both, ``fit_first_order`` a first-order model
with dead time to a step test, whose ``simc()`` gives a PI to start from; ``ovik.sim.plants`` has plants to try,
including python-control systems and the perturbed plants robust tuning scores;
``ovik.sim.tuning.robustness`` has the sensitivity curve. ``SimWarning`` and its categories warn of
results that may not be what they seem.

One subpackage per stage, each importing only the stages below it: ``cli`` over ``tuning`` and
``identification``, both over ``simulation`` over ``plants`` and ``analysis``, all over
``interfaces``, ``parameter_file``, ``status_line`` and ``warning_categories``.
"""

from ovik.sim.analysis.metrics import Metrics
from ovik.sim.analysis.response import Response
from ovik.sim.identification.first_order import FirstOrderDeadTime, fit_first_order
from ovik.sim.identification.identify import IdentifiedModel, identify
from ovik.sim.identification.step_test import step_test
from ovik.pid import PID, DecentralisedPID
from ovik.sim.interfaces import Plant, PlantFactory
from ovik.sim.simulation.batch import simulate_many
from ovik.sim.simulation.closed_loop import simulate
from ovik.sim.tuning.tuner import Trial, TuneError, TuneResult, tune
from ovik.sim.warning_categories import EstimatorFrozenWarning, PoorFitWarning, SimWarning

__all__ = ["DecentralisedPID", "EstimatorFrozenWarning", "FirstOrderDeadTime", "IdentifiedModel", "Metrics", "PID",
           "Plant", "PlantFactory", "PoorFitWarning", "Response", "SimWarning", "Trial", "TuneError", "TuneResult",
           "fit_first_order", "identify", "simulate", "simulate_many", "step_test", "tune"]
