"""Fixtures of the ovik.sim tests."""

import functools

import pytest
from plants_and_references import CallLog, DelayedTanh

from ovik.sim import identify, step_test

from ovik.sim.tuning import tuner
from ovik.sim.plants import FirstOrderDeadTime


@pytest.fixture(scope="session", autouse=True)
def serial_by_default():
    """Searches run in the test's process unless a test asks for workers: many tests look inside
    the search there (patched functions, threads), and a test run keeps to a few cores."""
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(tuner, "DEFAULT_WORKERS", 1)
        yield


@pytest.fixture
def easy_plant():
    """A plant factory that pickles (it lives in the installed package)."""
    return functools.partial(FirstOrderDeadTime, gain=1.5, time_constant=5.0, dead_time=1, u_min=-5.0, u_max=5.0)


@pytest.fixture
def call_log() -> CallLog:
    return CallLog()


@pytest.fixture(scope="session")
def noisy_log():
    """A step test of a nonlinear plant with dead time: 1000 samples, noise σ = 0.01."""
    return step_test(DelayedTanh, 1000, -1.0, 1.0, noise=0.01, seed=4)


@pytest.fixture(scope="session")
def noisy_model(noisy_log):
    return identify(*noisy_log, ensemble=3)
