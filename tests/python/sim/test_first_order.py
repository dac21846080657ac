"""A first-order-plus-dead-time model fitted to a step test, and the SIMC rule's PI for it."""

import math

import numpy as np
import pytest
from tuning_plants import PureIntegrator

from ovik.sim import PID, fit_first_order, simulate, step_test


class SampledFirstOrder:
    """2·e^(−3s)/(8s + 1) behind a zero-order hold, one sample apart: y(k+1) = a·y(k) + 2(1 − a)·u(k − 3)."""

    def __init__(self):
        self.y, self.inputs = 0.5, [0.0, 0.0, 0.0]
        self.pole = math.exp(-1 / 8)

    def output(self):
        return self.y

    def step(self, u):
        self.y = self.pole * self.y + 2.0 * (1.0 - self.pole) * self.inputs[0]
        self.inputs = [*self.inputs[1:], u]


def test_a_step_test_of_a_first_order_plant_gives_its_model_and_a_pi_that_holds_the_setpoint():
    model = fit_first_order(*step_test(SampledFirstOrder, 600, -1.0, 1.0, seed=1))
    assert model.gain == pytest.approx(2.0, rel=1e-9) and model.time_constant == pytest.approx(8.0, rel=1e-9)
    assert model.dead_time == 3.0 and model.fit == pytest.approx(100.0)
    keywords = model.simc()  # tight: tau_c = theta = 3.5 (the dead time and the hold's half sample)
    assert keywords == {"gain": pytest.approx(8.0 / (2.0 * 7.0)), "integral_time": pytest.approx(8.0), "dt": 1.0}
    assert model.simc(closed_loop_time=10.5)["gain"] == pytest.approx(8.0 / (2.0 * 14.0))
    response = simulate(PID(**keywords), SampledFirstOrder, lambda k: 1.0, 200)
    assert abs(response.y[-1] - 1.0) < 1e-3 and response.worst_step_info()["Overshoot"] < 20.0


def test_noise_moves_the_model_a_little():
    model = fit_first_order(*step_test(SampledFirstOrder, 2000, -1.0, 1.0, noise=0.01, seed=2))
    assert model.dead_time == 3.0 and 95.0 < model.fit < 100.0
    assert model.gain == pytest.approx(2.0, rel=0.05) and model.time_constant == pytest.approx(8.0, rel=0.1)


@pytest.mark.parametrize(
    "data, keywords, error, message",
    [
        ((np.ones(50), np.zeros(50)), {}, ValueError,
         "u never moves (every sample is 1.0): there is nothing to identify the plant from; log a test in which the "
         "input changes"),
        ((np.arange(50.0), np.zeros(40)), {}, ValueError, "u and y must have the same number of samples, got 50 and 40"),
        ((np.arange(20.0), np.arange(20.0)), {}, ValueError,
         "u and y have 20 samples; a fit with max_dead_time=20 needs at least 30"),
        ((np.arange(50.0), [0.0] * 9 + [math.nan] * 41), {}, ValueError,
         "y has NaN or inf at sample 9 (41 sample(s) in all): drop or repair those samples before identifying"),
        ((np.arange(100.0).reshape(50, 2), np.zeros((50, 2))), {}, ValueError,
         "u and y must be a single loop's samples, got 2 columns each"),
        ((np.arange(50.0), np.arange(50.0)), {"dt": 0.0}, ValueError, "dt must be a finite number > 0, got 0.0"),
        ((np.arange(50.0), np.arange(50.0)), {"max_dead_time": -1}, ValueError,
         "max_dead_time must be a whole number >= 0, got -1"),
    ],
    ids=["still input", "lengths", "too short", "nan", "two loops", "dt", "dead time"],
)
def test_bad_data_are_named(data, keywords, error, message):
    with pytest.raises(error) as caught:
        fit_first_order(*data, **keywords)
    assert str(caught.value) == message


def test_an_integrating_plant_has_no_first_order_model():
    u, y = step_test(PureIntegrator, 600, -1.0, 1.0, seed=3)
    with pytest.raises(ValueError, match=r"^u, y: the response is not that of a stable first-order plant \(the "
                                         r"fitted pole is 1\b.*; one that settles within the test's 600 samples has a "
                                         r"pole between 0 and 0\.998335\), so no first-order-plus-dead-time model "
                                         r"fits$"):
        fit_first_order(u, y)


def test_the_closed_loop_time_must_be_positive():
    model = fit_first_order(*step_test(SampledFirstOrder, 600, -1.0, 1.0, seed=1))
    with pytest.raises(ValueError, match=r"^closed_loop_time must be a finite number > 0, got -1$"):
        model.simc(closed_loop_time=-1)
