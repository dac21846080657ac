"""identify: models fitted to logged data, judged by free-run simulation, usable as plants."""

import math
import pickle

import numpy as np
import pytest
from plants_and_references import STEPS, DelayedTanh, FirstOrderPlant, TwoByTwoPlant

from ovik import MimoPfdlController, PFDLController
from ovik.sim import identify, simulate, step_test, tune
from ovik.sim.plants.narx import NarxModel, Term


def square(k):
    return 0.5 if (k // 50) % 2 == 0 else -0.3


def test_recovers_a_known_small_structure():
    u, y = step_test(FirstOrderPlant, 600, -1.0, 1.0, seed=1)
    model = identify(u, y, degree=2, ensemble=2)
    assert model.structure() == "y(k+1) = +0.8 · y(k) +0.3 · u(k−2)"
    (first, second), = model.nominal.terms
    assert first.factors == (("y", 0, 1),) and first.coefficient == pytest.approx(0.8, abs=1e-9)
    assert second.factors == (("u", 0, 3),) and second.coefficient == pytest.approx(0.3, abs=1e-9)
    assert model.fit == pytest.approx(100.0, abs=1e-6)
    assert model.gain_sign == 1
    on_model = simulate(PFDLController(), model, square, STEPS)
    on_plant = simulate(PFDLController(), FirstOrderPlant, square, STEPS)
    np.testing.assert_allclose(on_model.y, on_plant.y, atol=1e-6)


def test_noisy_data_gives_a_model_that_simulates_held_out_data(noisy_log, noisy_model):
    u, y = noisy_log
    assert noisy_model.fit > 90.0
    assert len(noisy_model.ensemble) == 3 and noisy_model.ensemble[0] is noisy_model.nominal
    # The dead time (u(k−2) acts on y(k+1)) is found: no term uses a later input.
    lags = [lag for term in noisy_model.nominal.terms[0] for kind, _, lag in term.factors if kind == "u"]
    assert min(lags) == 3
    assert noisy_model.input_range == (u.min(), u.max())
    samples, simulated = noisy_model.simulated()
    assert samples.stop == len(y) and simulated.shape == (len(samples), 1)
    summary = noisy_model.summary()
    assert f"{noisy_model.fit:.1f} %" in summary and noisy_model.structure() in summary


def test_models_are_plant_factories_for_simulate_and_tune(noisy_model):
    assert pickle.loads(pickle.dumps(noisy_model.ensemble)) == noisy_model.ensemble  # for executors in other processes
    response = simulate(PFDLController(), noisy_model, square, STEPS, noise=0.01, seed=2)
    assert not response.diverged
    result = tune(PFDLController, noisy_model.ensemble, square, STEPS, aggregate="worst", max_evaluations=12)
    assert math.isfinite(result.score)


def test_multi_loop_plant():
    u, y = step_test(TwoByTwoPlant, 600, -1.0, 1.0, noise=0.01, seed=5)
    assert u.shape == y.shape == (600, 2)
    model = identify(u, y, degree=1, ensemble=2)
    assert model.loops == 2 and model.fit > 90.0
    assert model.structure().splitlines()[1].startswith("y2(k+1) = ")
    plant = model()
    assert len(plant.output()) == 2
    assert not simulate(MimoPfdlController(dim=2), model, lambda k: [0.3, -0.2], STEPS).diverged


def test_a_term_is_its_coefficient_times_each_factor_in_order_and_terms_add_in_order(same_bits):
    model = NarxModel(((Term(0.7, (("y", 0, 1),)), Term(0.3, (("u", 0, 1), ("y", 0, 2), ("u", 0, 2))),
                        Term(-0.05, ())),), ((0.25,), (0.5,)), ((0.1,), (0.2,)))
    plant = model()
    y, y_prev, u_prev = 0.5, 0.25, 0.2
    for u in (0.9, -0.3, 0.4):
        plant.step(u)
        y, y_prev, u_prev = 0.0 + 0.7 * y + 0.3 * u * y_prev * u_prev + -0.05, y, u
        assert same_bits(plant.output(), y)


def test_plot_draws_measured_against_simulated(tmp_path, noisy_model):
    path = tmp_path / "fit.png"
    figure = noisy_model.plot(path=path)
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert [ax.get_ylabel() for ax in figure.axes] == ["output", "measured − simulated"]


MOVING = np.sin(np.arange(400) / 7.0)


@pytest.mark.parametrize(
    "u, y, options, error, message",
    [
        (MOVING, MOVING[:-1], {}, ValueError, "u and y must have the same number of samples, got 400 and 399"),
        (MOVING, np.where(np.arange(400) == 17, np.nan, MOVING), {}, ValueError,
         "y has NaN or inf at sample 17 (1 sample(s) in all): drop or repair those samples before identifying"),
        (np.where(np.arange(400) >= 398, np.inf, MOVING), MOVING, {}, ValueError, "u has NaN or inf at sample 398 (2"),
        (np.full(400, 0.5), MOVING, {}, ValueError,
         "u never moves (every sample is 0.5): there is nothing to identify the plant from; "
         "log a test in which the input changes"),
        (np.column_stack([MOVING, np.ones(400)]), np.column_stack([MOVING, MOVING]), {}, ValueError,
         "u column 1 never moves"),
        (MOVING[:60], MOVING[:60], {}, ValueError,
         "too few samples for the orders asked: 60, but degree=3, output_lags=3, input_lags=3, max_dead_time=20 "
         "need at least 273; log longer or ask for lower orders"),
        (np.column_stack([MOVING, MOVING]), np.column_stack([MOVING, MOVING, MOVING]), {}, ValueError,
         "u has 2 column(s) but y has 3: a multi-loop plant needs one input per output"),
        (MOVING.reshape(20, 20, 1), MOVING, {}, ValueError, "u must have shape (n,) or (n, dim) with n > 0, got shape"),
        ("abc", MOVING, {}, TypeError, "u must be an array of numbers, got str"),
        (MOVING, MOVING, {"degree": 0}, ValueError, "degree must be an int >= 1, got 0"),
        (MOVING, MOVING, {"ensemble": 2.5}, ValueError, "ensemble must be an int >= 1, got 2.5"),
    ],
    ids=["lengths", "nan", "inf", "still-input", "still-column", "too-few", "widths", "three-d", "not-numbers",
         "degree", "ensemble"],
)
def test_bad_input_is_refused_naming_the_argument(u, y, options, error, message):
    with pytest.raises(error) as raised:
        identify(u, y, **options)
    assert str(raised.value).startswith(message)


def test_step_test_holds_levels_within_the_range():
    u, y = step_test(DelayedTanh, 300, -0.5, 0.5, hold=(8, 30), seed=3)
    assert u.shape == y.shape == (300,)
    assert -0.5 <= u.min() and u.max() <= 0.5
    changes = np.flatnonzero(np.diff(u)) + 1
    assert np.all(np.diff(changes) >= 8) and np.all(np.diff(changes) <= 30)
    assert y[0] == 0.0 and y[3] == 0.5 * math.tanh(u[0])  # two samples of dead time, measured before acting


@pytest.mark.parametrize(
    "options, message",
    [({"low": 1.0, "high": 1.0}, "low must be below high, both finite, got low=1.0 and high=1.0"),
     ({"hold": (0, 5)}, "hold must be a pair of ints (shortest, longest) with 1 <= shortest <= longest, got (0, 5)")],
    ids=["range", "hold"],
)
def test_step_test_refuses_bad_arguments(options, message):
    arguments = {"low": -1.0, "high": 1.0, **options}
    with pytest.raises(ValueError) as raised:
        step_test(DelayedTanh, 100, **arguments)
    assert str(raised.value) == message
