"""By default tune does not buy a slightly smaller error with an input that alternates every sample."""

import math

import numpy as np
import pytest

import ovik
from ovik.sim import tune
from ovik.sim.metrics import input_reversals, input_swing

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


def reference(k: int) -> float:
    return 1.0 if (k // 100) % 2 == 0 else 1.5


@pytest.fixture(scope="module")
def plain_and_default():
    return [tune(ovik.CFDLController, Tank, reference, STEPS, max_evaluations=800, **weight)
            for weight in ({"chatter_weight": 0.0}, {})]


def test_the_default_score_keeps_the_input_smooth(plain_and_default):
    plain, default = plain_and_default
    assert input_reversals(plain.response.u) > 0.4
    assert input_reversals(default.response.u) < 0.2
    assert default.response.metrics.total_variation < 0.5 * plain.response.metrics.total_variation


def test_the_default_score_adds_the_input_swing(plain_and_default):
    response = plain_and_default[1].response
    assert plain_and_default[1].nominal_score == response.metrics.iae + input_swing(response.u, response.y)


def test_input_swing_does_not_depend_on_units():
    u, y = np.array([0.0, 1.0, 0.5, 2.0]), np.array([0.0, 0.2, 0.4, 0.3])
    assert input_swing(u, y) == pytest.approx(3.0 * 0.4 / 2.0)
    assert input_swing(1000.0 * u, 0.01 * y) == pytest.approx(0.01 * input_swing(u, y))
    assert input_swing(np.ones(4), y) == 0.0
