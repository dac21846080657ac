"""A load disturbance at the plant's input or output, in simulate and in tune."""

import math

import numpy as np
import pytest
from plants_and_references import STEPS, DelayedTanh, square_wave

import ovik
from ovik.sim import simulate, tune
from ovik.sim.plants import CoupledPlant


def load_step(k: int) -> float:
    return 0.5 if k >= STEPS // 2 else 0.0


class InputDisturbed(DelayedTanh):
    """The disturbance written into the plant by hand."""

    def __init__(self) -> None:
        super().__init__()
        self.k = 0

    def step(self, u: float) -> None:
        super().step(u + load_step(self.k))
        self.k += 1


def test_input_disturbance_is_the_plant_getting_u_plus_d():
    by_hand = simulate(ovik.PFDLController(l_u=2), InputDisturbed, square_wave, STEPS)
    disturbed = simulate(ovik.PFDLController(l_u=2), DelayedTanh, square_wave, STEPS, disturbance=load_step)
    assert disturbed.y.tolist() == by_hand.y.tolist() and disturbed.u.tolist() == by_hand.u.tolist()


def test_output_disturbance_is_measured_and_recorded():
    values = np.array([load_step(k) for k in range(STEPS)])
    calm = simulate(ovik.PFDLController(l_u=2), DelayedTanh, square_wave, STEPS // 2)
    disturbed = simulate(ovik.PFDLController(l_u=2), DelayedTanh, square_wave, STEPS, disturbance=values,
                         disturbance_at="output")
    assert disturbed.y[:STEPS // 2].tolist() == calm.y.tolist()  # nothing happens before the load steps
    assert disturbed.y[STEPS // 2] - 0.5 == pytest.approx(calm.y[-1], abs=0.2)


def test_multi_loop_disturbance_per_loop():
    disturbance = np.tile([0.1, -0.1], (STEPS, 1))
    response = simulate(ovik.MimoPfdlController(2), CoupledPlant, np.tile([0.4, -0.2], (STEPS, 1)), STEPS,
                        disturbance=disturbance)
    assert not response.diverged and abs(response.error[-20:]).max() < 0.05


def test_tune_scores_the_disturbed_loop():
    result = tune(ovik.PFDLController, DelayedTanh, lambda k: 0.0, STEPS, fixed={"l_u": 2},
                  disturbance=load_step, chatter_weight=0.0, max_evaluations=60)
    rerun = simulate(result.controller(), DelayedTanh, lambda k: 0.0, STEPS, disturbance=load_step)
    assert rerun.metrics.iae == result.nominal_score > 0.0


@pytest.mark.parametrize(
    "change, error, message",
    [
        (dict(disturbance_at="middle"), ValueError, "disturbance_at must be 'input' or 'output', got 'middle'"),
        (dict(disturbance=[0.0] * 3), ValueError, "disturbance has shape (3,), expected (10,) for 10 steps"),
        (dict(disturbance=lambda k: float("nan")), ValueError, "disturbance is not finite at k = 0: nan"),
        (dict(disturbance=lambda k: math.inf if k >= 7 else 0.1), ValueError, "disturbance is not finite at k = 7: inf"),
        (dict(disturbance=[0.0] * 4 + [-math.inf] + [0.0] * 5), ValueError,
         "disturbance is not finite at k = 4: -inf"),
    ],
    ids=["where", "shape", "nan", "later", "values"],
)
@pytest.mark.parametrize("run", ["simulate", "tune"])
def test_bad_disturbance_is_named(run, change, error, message):
    with pytest.raises(error) as caught:
        if run == "simulate":
            simulate(ovik.CFDLController(), DelayedTanh, square_wave, 10, **change)
        else:
            tune(ovik.CFDLController, DelayedTanh, square_wave, 10, max_evaluations=3, **change)
    assert str(caught.value) == message
