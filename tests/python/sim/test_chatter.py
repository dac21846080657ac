"""By default tune does not buy a slightly smaller error with an input that alternates every sample."""

import math

import numpy as np
import pytest

import ovik
from ovik.sim import tune
from ovik.sim.analysis.metrics import input_reversals, input_swing

STEPS = 400


class Tank:
    """A level with square-root outflow and an inflow limited to [0, 2]."""

    def __init__(self) -> None:
        self.level = 1.0

    def output(self) -> float:
        return self.level

    def step(self, u: float) -> None:
        inflow = min(max(u, 0.0), 2.0)
        self.level = max(0.0, self.level + 0.5 * (inflow - 0.8 * math.sqrt(self.level)))


class FirstOrder:
    """y(k+1) = 0.9·y(k) + 0.1·u(k): unit static gain, so the input's levels are the reference's."""

    def __init__(self) -> None:
        self.y = 0.0

    def output(self) -> float:
        return self.y

    def step(self, u: float) -> None:
        self.y = 0.9 * self.y + 0.1 * u


def reference(k: int) -> float:
    return 1.0 if (k // 100) % 2 == 0 else 1.5


@pytest.fixture(scope="module")
def plain_and_default():
    return [tune(ovik.CFDLController, Tank, reference, STEPS, max_evaluations=800, **weight)
            for weight in ({"chatter_weight": 0.0}, {})]


def test_the_default_score_keeps_the_input_smooth(plain_and_default):
    plain, default = plain_and_default
    assert input_reversals(plain.response.u) > 0.3
    assert input_reversals(default.response.u) < 0.2
    assert default.response.metrics.total_variation < 0.5 * plain.response.metrics.total_variation


def test_the_default_score_adds_the_input_swing(plain_and_default):
    response = plain_and_default[1].response
    assert plain_and_default[1].nominal_score == response.metrics.iae + input_swing(response.u, response.y)


@pytest.mark.parametrize("controller_class", [ovik.PFDLController, ovik.FFDLController])
def test_the_default_score_refuses_kicks_far_beyond_the_input_levels(controller_class):
    # Measured by the input's whole range, a kick ten times the step between the levels widened
    # its own yardstick and cost no more than a move between them.
    u = tune(controller_class, FirstOrder, reference, STEPS, max_evaluations=500).response.u
    assert -1.0 < u.min() and u.max() < 3.5  # levels 1.0 and 1.5
    assert np.abs(np.diff(u)).sum() < 20.0  # 2.5 at least: 0 to 1, then three steps of 0.5


def test_input_swing_does_not_depend_on_units():
    u, y = np.array([0.0, 1.0, 0.5, 2.0]), np.array([0.0, 0.2, 0.4, 0.3])
    assert input_swing(u, y) == pytest.approx(3.0 * (0.37 - 0.06) / (1.7 - 0.15))  # 10th to 90th percentile
    assert input_swing(1000.0 * u, 0.01 * y) == pytest.approx(0.01 * input_swing(u, y))
    assert input_swing(np.ones(4), y) == 0.0
    kick = np.r_[np.zeros(20), 4.0, np.zeros(19)]  # no spread between the percentiles: the whole range
    assert input_swing(kick, np.r_[np.zeros(20), np.ones(20)]) == pytest.approx(8.0 * 1.0 / 4.0)


def _swing_by_numpy(u: np.ndarray, y: np.ndarray) -> float:
    def spread(x: np.ndarray) -> float:
        low, high = np.percentile(x, (10.0, 90.0))
        return float(high - low) or float(np.ptp(x))

    span = spread(u)
    return float(np.abs(np.diff(u)).sum()) * spread(y) / span if span > 0.0 else 0.0


@pytest.mark.parametrize("length", [1, 2, 3, 9, 10, 11, 101, 1000])
@pytest.mark.parametrize("kind", ["normal", "levels", "wide", "inf in y"])
def test_input_swing_is_numpys_percentiles_to_the_bit(length, kind):
    rng = np.random.default_rng(length)
    u = rng.normal(size=length)
    y = rng.normal(size=length) * 10.0 ** rng.uniform(-6, 6, size=length) if kind == "wide" else rng.normal(size=length)
    if kind == "levels":
        u, y = np.round(u), np.round(y, 1)
    if kind == "inf in y":
        y[length // 2] = math.inf
    with np.errstate(invalid="ignore"):
        expected = _swing_by_numpy(u, y)
    swing = input_swing(u, y)
    assert swing == expected or (math.isnan(swing) and math.isnan(expected))
