"""simulate: the order of a sample, noise, divergence, errors, and agreement with a hand loop."""

import functools
import math
import random

import numpy as np
import pytest
from plants_and_references import STEPS, DelayedTanh, high_then_low, square_wave

import ovik
from ovik.sim import TuneError, simulate, tune
from ovik.sim.plants import CoupledPlant, FirstOrderDeadTime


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


@pytest.mark.parametrize("given_as", ["callable", "array"])
@pytest.mark.parametrize("value", [math.nan, math.inf])
@pytest.mark.parametrize("loops", [1, 2])
def test_a_reference_that_is_not_finite_is_refused_where_it_is(given_as, value, loops):
    # With input bounds the controller holds its input on a bound: the run would go on.
    def reference(k: int):
        level = value if k == 7 else 1.0
        return level if loops == 1 else [level, 0.5]

    controller = (ovik.PFDLController(u_min=-1.0, u_max=1.0) if loops == 1
                  else ovik.MimoPfdlController(2))
    plant = DelayedTanh if loops == 1 else CoupledPlant
    given = reference if given_as == "callable" else np.array([reference(k) for k in range(STEPS)])
    with pytest.raises(ValueError) as caught:
        simulate(controller, plant, given, STEPS)
    shown = repr(value) if loops == 1 else repr([value, 0.5])
    assert str(caught.value) == f"reference is not finite at k = 7: {shown}"
    assert caught.value.__notes__ == ["raised at sample k = 7 of the closed loop"]


class Scripted:
    """Outputs the values given, one per sample, whatever the input."""

    def __init__(self, values) -> None:
        self.values, self.k = values, 0

    def output(self):
        return self.values[self.k]

    def step(self, u) -> None:
        self.k += 1


@pytest.mark.parametrize(
    "outputs, reference, diverged_at, divergence",
    [
        # The largest change asked is 1 (from y(0) = 0 to r = 1): the band is r ± 10.
        ([0.0, 0.5, 9.0, -8.9, 11.5, 1.0], 1.0, 4,
         "the error |y − r| = 10.5 left the band of 10 × the largest change asked so far (1)"),
        # A step of the reference to 3 widens it to r ± 30.
        ([0.0, 0.5, 1.0, 20.0, -26.0, 40.0], [1.0, 1.0, 3.0, 3.0, 3.0, 3.0], 5,
         "the error |y − r| = 37 left the band of 10 × the largest change asked so far (3)"),
        # Started at its reference, which never moves: no band, only a value that is not finite.
        ([2.0, 50.0, -1e6, 1e6, math.nan, 0.0], 2.0, 4, "the output or the input was not finite"),
    ],
    ids=["band", "band-widened", "no-band"],
)
def test_a_loop_that_leaves_the_band_around_the_reference_has_diverged(outputs, reference, diverged_at, divergence):
    given = reference if isinstance(reference, float) else np.array(reference)
    response = simulate(ovik.CFDLController(), Scripted(outputs), (lambda k: given) if isinstance(given, float)
                        else given, len(outputs))
    assert (response.diverged_at, response.divergence) == (diverged_at, divergence)
    assert len(response.y) == diverged_at and math.isinf(response.metrics.iae)
    assert response.summary().startswith(f"diverged at k = {diverged_at} ({divergence}): IAE inf")


def test_a_loop_that_runs_away_is_a_failure_of_tune_with_its_reason():
    # The default PFDL controller drives this plant away within 200 samples when its input is not bounded.
    plant = functools.partial(FirstOrderDeadTime, gain=2.0, time_constant=20.0, dead_time=3, u_min=-1e9, u_max=1e9)
    response = simulate(ovik.PFDLController(), plant, high_then_low, 1000)
    assert response.diverged and response.divergence.startswith("the error |y − r| = ")
    with pytest.raises(TuneError) as caught:
        tune(ovik.PFDLController, plant, high_then_low, 1000, fixed=dict(rho=0.5, lambda_=0.1, eta=1.0, mu=1.0,
                                                                         initial_phi=2.0), gain_margin=0)
    assert f": diverged at sample k = " in str(caught.value) and "left the band of 10 × the largest change" \
        in str(caught.value)


def test_the_band_of_a_multi_loop_run_names_the_loop():
    outputs = [[0.0, 0.0], [0.5, 0.2], [0.9, -6.0]]
    response = simulate(ovik.MimoCfdlController(2), Scripted(outputs), np.array([[1.0, 0.5]] * 3), 3)
    assert (response.diverged_at, response.divergence) == (
        2, "the error of loop 1 |y − r| = 6.5 left the band of 10 × the largest change asked so far (0.5)")
