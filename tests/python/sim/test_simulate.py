"""simulate: the order of a sample, noise, divergence, errors, and agreement with a hand loop."""

import math
import random

import numpy as np
import pytest
from plants_and_references import STEPS, DelayedTanh, square_wave

import ovik
from ovik.sim import simulate
from ovik.sim.plants import CoupledPlant


def test_each_sample_runs_output_reference_update_step(call_log):
    simulate(call_log, call_log, call_log.reference, 2, record_estimates=False)
    assert call_log.calls == [
        ("output",), ("reference", 0),  # the argument checks, before anything runs
        ("output",), ("reference", 0), ("update", 0.0, 1.0), ("step", 0.25),
        ("output",), ("reference", 1), ("update", 0.125, 1.0), ("step", 0.21875),
    ]


@pytest.mark.parametrize("controller_class", [ovik.CFDLController, ovik.PFDLController, ovik.FFDLController])
def test_bit_for_bit_the_hand_written_loop(controller_class):
    noise = random.Random(5)
    plant, controller = DelayedTanh(), controller_class(rho=0.8, lambda_=0.3)
    ys, us = [], []
    for k in range(STEPS):
        y = plant.output()
        u = controller.update(y + noise.gauss(0.0, 0.01), square_wave(k))
        u = u[0] if isinstance(u, tuple) else u
        plant.step(u)
        ys.append(y)
        us.append(u)
    response = simulate(controller_class(rho=0.8, lambda_=0.3), DelayedTanh, square_wave, STEPS,
                        noise=0.01, seed=5)
    assert response.y.tolist() == ys and response.u.tolist() == us
    assert response.metrics.iae == pytest.approx(sum(abs(square_wave(k) - y) for k, y in enumerate(ys)))
    assert response.phi.shape == (STEPS, len(controller_class().get_phi()))


@pytest.mark.parametrize(
    ("controller_class", "orders", "labels"),
    [
        (ovik.CFDLController, {}, ("φ",)),
        (ovik.PFDLController, {}, ("φ1", "φ2")),
        (ovik.FFDLController, {"l_y": 1, "l_u": 2}, ("φ1 (Δy)", "φ2 (Δu)", "φ3 (Δu)")),
    ],
)
def test_estimate_labels_name_each_component(controller_class, orders, labels):
    response = simulate(controller_class(**orders), DelayedTanh, square_wave, 3)
    assert response.estimate_labels == labels


def test_reference_array_equals_callable():
    values = np.array([square_wave(k) for k in range(STEPS)])
    by_array = simulate(ovik.PFDLController(), DelayedTanh, values, STEPS)
    by_callable = simulate(ovik.PFDLController(), DelayedTanh, square_wave, STEPS)
    assert by_array.u.tolist() == by_callable.u.tolist()


def test_multi_loop_with_noise_and_layers():
    reference = np.tile([0.5, -0.3], (STEPS, 1))
    response = simulate(ovik.MimoFfdlController(2, l_y=1, l_u=2, rho=1.0, lambda_=0.1), CoupledPlant, reference,
                        STEPS, noise=0.002, seed=1)
    assert response.y.shape == response.u.shape == (STEPS, 2)
    assert response.phi.shape == (STEPS, 3, 2, 2)
    assert len(response.loop_metrics) == 2
    assert abs(response.error[-20:]).max() < 0.05


def test_diverging_run_stops_and_says_so():
    class Unstable(DelayedTanh):
        def step(self, u: float) -> None:
            self.y = 1e200 * (self.y + 1.0)

    # y(1) = 1e200 is finite, but the input computed from it is not.
    response = simulate(ovik.CFDLController(), Unstable, square_wave, STEPS)
    assert response.diverged_at == 1 and len(response.y) == 1
    assert response.metrics.iae == math.inf


def test_overflow_in_plant_code_is_divergence():
    class Cubic(DelayedTanh):
        def step(self, u: float) -> None:
            self.y = (self.y + 1e80) ** 5  # raises OverflowError

    assert simulate(ovik.CFDLController(), Cubic, square_wave, STEPS).diverged_at == 0


def test_other_plant_errors_carry_the_sample():
    class Fails(DelayedTanh):
        def step(self, u: float) -> None:
            if self.y:
                raise ZeroDivisionError("the plant's own fault")
            self.y = 1.0

    with pytest.raises(ZeroDivisionError, match="the plant's own fault") as caught:
        simulate(ovik.CFDLController(), Fails, square_wave, STEPS)
    assert caught.value.__notes__ == ["raised at sample k = 1 of the closed loop"]


class NoStep:
    def output(self) -> float:
        return 0.0


@pytest.mark.parametrize(
    "change, error, message",
    [
        (dict(steps=0), ValueError, "steps must be at least 1, got 0"),
        (dict(steps=2.0), TypeError, "steps must be an int, got float"),
        (dict(noise=-1.0), ValueError, "noise must be a finite standard deviation >= 0, got -1.0"),
        (dict(dt=0.0), ValueError, "dt must be a positive number of seconds, got 0.0"),
        (dict(dt="0.1"), TypeError, "dt must be a number of seconds or None, got str"),
        (dict(plant=42), TypeError, "plant must be a plant (with output() and step(u)) or a zero-argument "
                                    "callable returning one, got int"),
        (dict(plant=NoStep), TypeError, "plant returned NoStep, which lacks output() and step(u)"),
        (dict(plant=CoupledPlant), TypeError,
         "plant output() must be a number for a single-loop controller, got list"),
        (dict(reference=[1.0] * 3), ValueError, "reference has shape (3,), expected (10,) for 10 steps"),
        (dict(reference="abc"), TypeError, "reference must be a callable of k or an array of numbers, got str"),
        (dict(controller=object()), TypeError, "controller must have an update(y, r) method, got object"),
        (dict(controller=ovik.MimoCfdlController(3), plant=CoupledPlant, reference=np.zeros((10, 3))),
         ValueError, "plant output() has length 2, but the controller has dim 3"),
        (dict(controller=ovik.MimoCfdlController(2), plant=CoupledPlant, reference=np.zeros((10, 3))),
         ValueError, "reference has shape (10, 3), expected (10, 2) for 10 steps and dim 2"),
    ],
    ids=lambda v: v if isinstance(v, str) else "",
)
def test_bad_input_named_before_running(change, error, message):
    arguments = dict(controller=ovik.CFDLController(), plant=DelayedTanh, reference=square_wave, steps=10)
    arguments.update(change)
    with pytest.raises(error) as caught:
        simulate(arguments.pop("controller"), arguments.pop("plant"), arguments.pop("reference"), **arguments)
    assert str(caught.value) == message
