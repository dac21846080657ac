"""Closed-loop simulation, response metrics and automatic tuning for the ovik controllers.

``simulate`` runs a controller against a plant and returns a ``Response`` (signals, metrics,
figure); ``tune`` searches a controller's parameters for the best closed loop and returns a
``TuneResult`` (``tune("auto", ...)`` also chooses the form and orders, beside a PID tuned on the
same score: ``PID`` and ``DecentralisedPID``); ``identify`` fits plant models to logged data for both; ``ovik.sim.plants`` has
plants to try, including python-control systems; ``ovik.sim.robust`` has the perturbed plants
robust tuning scores and the sensitivity curve.
"""

from ovik.sim.interfaces import Plant, PlantFactory
from ovik.sim.metrics import Metrics
from ovik.sim.response import Response
from ovik.sim.closed_loop import simulate
from ovik.sim.pid import PID, DecentralisedPID
from ovik.sim.tuner import Trial, TuneError, TuneResult, tune
from ovik.sim.identify import IdentifiedModel, identify
from ovik.sim.step_test import step_test

__all__ = ["DecentralisedPID", "IdentifiedModel", "Metrics", "PID", "Plant", "PlantFactory", "Response", "Trial", "TuneError", "TuneResult",
           "identify", "simulate", "step_test", "tune"]
