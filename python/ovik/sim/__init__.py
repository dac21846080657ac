"""Closed-loop simulation, response metrics and automatic tuning for the ovik controllers."""

from ovik.sim.metrics import Metrics
from ovik.sim.response import Response
from ovik.sim.simulate import simulate

__all__ = ["Metrics", "Response", "simulate"]
