"""Fixtures of the ovik.sim tests."""

import functools

import pytest
from sim_support import CallLog

from ovik.sim.plants import FirstOrderDeadTime


@pytest.fixture
def easy_plant():
    """A plant factory that pickles (it lives in the installed package)."""
    return functools.partial(FirstOrderDeadTime, gain=1.5, time_constant=5.0, dead_time=1, u_min=-5.0, u_max=5.0)


@pytest.fixture
def call_log() -> CallLog:
    return CallLog()
