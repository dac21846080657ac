"""ovik.sim.PID and DecentralisedPID: the baseline controller, in simulate, pickled, tuned, written."""

import functools
import math
import pickle

import numpy as np
import pytest
from plants_and_references import STEPS, TwoByTwoPlant, square_wave
from tuning_plants import NegativeGain

from ovik.sim import PID, DecentralisedPID, simulate, tune
from ovik.pid import read_pid_file
from ovik.sim.plants import FirstOrderDeadTime, from_control

first_order = functools.partial(FirstOrderDeadTime, gain=1.5, time_constant=5.0, dead_time=1, u_min=-5.0, u_max=5.0)


@pytest.mark.parametrize("weight", [1.0, 0.5, 0.0])
@pytest.mark.parametrize("derivative_time", [0.0, 3.0])
def test_the_first_output_moves_from_u0_by_the_weighted_error_alone(weight, derivative_time):
    # Bumpless: no jump from the state, no derivative kick from the setpoint; P acts on b·r − y.
    pid = PID(2.0, 10.0, derivative_time, setpoint_weight=weight, u0=0.7)
    assert pid.update(0.2, 1.0) == pytest.approx(0.7 + 2.0 * weight * (1.0 - 0.2))


def test_integral_action_removes_the_offset_and_derivative_acts_on_the_measurement():
    response = simulate(PID(1.0, 5.0, 1.0), first_order, [1.0] * 300, 300)
    assert response.y[-1] == pytest.approx(1.0, abs=1e-6)
    proportional = simulate(PID(1.0), first_order, [1.0] * 300, 300)
    assert proportional.y[-1] == pytest.approx(1.5 / 2.5, abs=1e-6)  # K·Kp/(1 + K·Kp) without an integral


def test_back_calculation_keeps_the_integral_from_winding_up():
    def overshoot(tracking_time):
        pid = PID(0.5, 20.0, u_max=1.0, tracking_time=tracking_time)
        response = simulate(pid, first_order, [1.2] * 400, 400)
        assert response.u.max() <= 1.0
        return response.y.max() - 1.2

    # The plant's output reaches 1.5 at the bound: the setpoint is reached, the bound then lifts.
    assert overshoot(None) < 0.5 * overshoot(math.inf)


def test_the_output_keeps_to_its_bounds():
    response = simulate(PID(50.0, 1.0, 1.0, u_min=-0.5, u_max=0.8), first_order, square_wave, STEPS, noise=0.05,
                        seed=1)
    assert response.u.min() == -0.5 and response.u.max() == 0.8


def test_track_makes_an_applied_output_the_one_it_continues_from():
    pid = PID(1.5, 8.0, 2.0)
    for y in (0.0, 0.3, 0.5):
        pid.update(y, 1.0)
    given = pid.u
    follower = pickle.loads(pickle.dumps(pid))
    follower.track(0.25)  # a rate limit applied 0.25 instead of its output
    assert follower.update(0.6, 1.0) - pid.update(0.6, 1.0) == pytest.approx(0.25 - given)
    restarted = PID(1.5, math.inf)
    restarted.track(0.4, 0.9)
    assert restarted.update(0.9, 0.9) == 0.4  # a bumpless restart at (y, u)


def test_a_pickled_pid_goes_on_as_the_original():
    pid = PID(1.2, 6.0, 1.5, setpoint_weight=0.6, u_min=-1.0, u_max=1.0)
    outputs = [pid.update(y, 1.0) for y in np.linspace(0.0, 0.5, 10)]
    copy = pickle.loads(pickle.dumps(pid))
    assert [copy.update(y, 0.4) for y in np.linspace(0.5, 0.2, 10)] == [pid.update(y, 0.4) for y in
                                                                        np.linspace(0.5, 0.2, 10)]
    assert PID(**pid.parameters).update(0.0, 1.0) == outputs[0]


@pytest.mark.parametrize("keywords, message", [
    (dict(gain=math.nan), "gain must be a finite number, got nan"),
    (dict(integral_time=0.0), "integral_time must be a number > 0 (inf allowed), got 0.0"),
    (dict(derivative_time=-1.0), "derivative_time must be >= 0, got -1.0"),
    (dict(u_min=1.0, u_max=1.0), "u_min must be below u_max, got u_min=1.0, u_max=1.0"),
    (dict(dt=math.inf), "dt must be a number > 0, got inf"),
])
def test_bad_settings_are_named(keywords, message):
    with pytest.raises(ValueError) as caught:
        PID(**keywords)
    assert str(caught.value) == message


def test_one_pid_per_loop():
    pid = DecentralisedPID(2, gain=[1.0, 2.0], integral_time=5.0, derivative_time_2=1.0)
    alone = [PID(1.0, 5.0), PID(2.0, 5.0, 1.0)]
    for y in ([0.0, 0.0], [0.2, 0.1], [0.4, 0.5]):
        assert pid.update(y, [1.0, -1.0]) == [alone[0].update(y[0], 1.0), alone[1].update(y[1], -1.0)]
    response = simulate(pickle.loads(pickle.dumps(pid)), TwoByTwoPlant, [[1.0, 0.5]] * STEPS, STEPS)
    assert response.u.shape == (STEPS, 2) and response.phi is None


@pytest.mark.parametrize("keywords, error, message", [
    (dict(gain=[1.0]), ValueError, "gain has 1 values for 2 loops"),
    (dict(gain_3=1.0), TypeError, "DecentralisedPID got an unexpected keyword 'gain_3'"),
    (dict(rho=0.5), TypeError, "DecentralisedPID got an unexpected keyword 'rho'"),
])
def test_bad_per_loop_keywords_are_named(keywords, error, message):
    with pytest.raises(error) as caught:
        DecentralisedPID(2, **keywords)
    assert str(caught.value) == message


def test_a_python_control_plant_runs_the_pid_in_the_python_loop():
    control = pytest.importorskip("control")
    plant = from_control(control.ss([[0.9]], [[0.1]], [[1.0]], [[0.0]], dt=1.0))
    response = simulate(PID(2.0, 4.0), plant, square_wave, STEPS)
    result = tune(PID, plant, square_wave, STEPS, max_evaluations=40)
    assert response.metrics.iae < 30 and result.evaluations == 40


def test_tune_searches_the_gain_signed_and_the_times(tmp_path):
    result = tune(PID, NegativeGain, square_wave, STEPS, gain_sign=-1, max_evaluations=300)
    assert set(result.params) == {"gain", "integral_time", "derivative_time"}
    assert result.params["gain"] < 0 and result.score < math.inf
    controller = result.controller()
    assert isinstance(controller, PID) and controller.gain == result.params["gain"]
    path = result.to_yaml(tmp_path / "pid.yaml")
    assert PID(**read_pid_file(path)).parameters == controller.parameters


def test_tune_gives_each_loop_of_a_decentralised_pid_its_own_parameters():
    result = tune(DecentralisedPID, TwoByTwoPlant, [[1.0, 0.5]] * STEPS, STEPS, fixed={"dim": 2},
                  max_evaluations=200)
    assert sorted(result.params) == ["derivative_time_1", "derivative_time_2", "dim", "gain_1", "gain_2",
                                     "integral_time_1", "integral_time_2"]
    assert isinstance(result.controller(), DecentralisedPID)


def test_a_pid_file_names_what_it_cannot_read(tmp_path):
    path = tmp_path / "pid.yaml"
    path.write_text("gain: 1.5\nintegral_time: .inf  # no integral\nrate: 2\n")
    with pytest.raises(ValueError) as caught:
        read_pid_file(path)
    assert str(caught.value) == f"{path}, line 3: expected one of gain, integral_time, derivative_time, " \
                                f"setpoint_weight, derivative_filter, tracking_time, u0, u_min, u_max, dt as " \
                                f"'name: value', got 'rate: 2'"
    path.write_text("gain: 1.5\nintegral_time: .inf  # no integral\nu_max: null\n")
    assert read_pid_file(path) == {"gain": 1.5, "integral_time": math.inf, "u_max": None}
