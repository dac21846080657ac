"""The shipped plants, and python-control systems as plants checked against python-control itself."""

import numpy as np
import pytest

from ovik.sim.plants import FirstOrderDeadTime, from_control

control = pytest.importorskip("control")

SAMPLES = 60
INPUTS = np.column_stack([np.sin(0.3 * np.arange(SAMPLES)), np.cos(0.17 * np.arange(SAMPLES))])


def drive(factory, inputs):
    """Outputs of a fresh plant under the given inputs, read before each step as the loop does."""
    plant, outputs = factory(), []
    for u in inputs:
        outputs.append(plant.output())
        plant.step(u.tolist() if u.size > 1 else float(u[0]))
    return np.array(outputs)


def nonlinear_update(t, x, u, params):
    return [0.8 * x[0] + params["gain"] * np.tanh(u[0]), 0.5 * x[1] + 0.3 * x[0] * u[1]]


def nonlinear_output(t, x, u, params):
    return [x[0] + 0.1 * t, x[1] - x[0]]


@pytest.mark.parametrize(
    "system, inputs",
    [
        (control.tf([0.2, 0.1], [1.0, -1.2, 0.5], dt=0.1), INPUTS[:, :1]),
        (control.ss([[0.5, 0.2], [-0.1, 0.9]], [[1.0, 0.0], [0.3, 1.0]], [[1.0, 0.0], [0.5, 1.0]], np.zeros((2, 2)),
                    dt=True), INPUTS),
    ],
    ids=["transfer-function", "state-space-2x2"],
)
def test_linear_system_matches_forced_response(system, inputs):
    expected = control.forced_response(system, T=np.arange(SAMPLES) * (1.0 if system.dt is True else system.dt),
                                       U=inputs.T).outputs
    assert drive(from_control(system), inputs) == pytest.approx(np.asarray(expected).T.reshape(SAMPLES, -1).squeeze(),
                                                                  rel=1e-12, abs=1e-12)


def test_nonlinear_system_matches_input_output_response():
    system = control.nlsys(nonlinear_update, nonlinear_output, inputs=2, outputs=2, states=2, dt=0.5,
                           params={"gain": 0.4})
    x0 = [0.2, -0.1]
    expected = control.input_output_response(system, np.arange(SAMPLES) * 0.5, INPUTS.T, x0,
                                             params={"gain": 0.7}).outputs
    assert drive(from_control(system, x0=x0, params={"gain": 0.7}), INPUTS) == pytest.approx(expected.T, rel=1e-12)


@pytest.mark.parametrize(
    "system, error, message",
    [
        (control.tf([1.0], [1.0, 1.0]), ValueError, "system must be discrete-time (dt > 0), got dt = 0"),
        (control.tf([1.0, 0.0], [1.0, -0.5], dt=1), ValueError,
         "system feeds its input straight through to its output (D != 0), but the loop measures the output "
         "before it computes the input: add a sample of delay"),
        (control.ss(np.eye(2) * 0.5, np.ones((2, 1)), np.eye(2), np.zeros((2, 1)), dt=1), ValueError,
         "system must have as many inputs as outputs, got 1 inputs and 2 outputs"),
        ("not a system", TypeError,
         "system must be a python-control StateSpace, TransferFunction or NonlinearIOSystem, got str"),
    ],
    ids=["continuous", "feedthrough", "non-square", "not-a-system"],
)
def test_unusable_systems_are_refused(system, error, message):
    with pytest.raises(error) as caught:
        from_control(system)
    assert str(caught.value) == message


def test_first_order_dead_time_delays_and_saturates():
    plant = FirstOrderDeadTime(gain=2.0, time_constant=1.0, dead_time=2, u_min=-1.0, u_max=1.0)
    outputs = []
    for u in [5.0, 0.0, 0.0, 0.0]:
        outputs.append(plant.output())
        plant.step(u)
    a = np.exp(-1.0)
    # The clipped input 1.0 arrives after two samples of dead time.
    assert outputs == [0.0, 0.0, 0.0, pytest.approx((1.0 - a) * 2.0)]


def test_single_loop_linear_system_also_comes_in_batches():
    system = control.tf([0.2, 0.1], [1.0, -1.2, 0.5], dt=0.1)
    inputs = INPUTS  # two copies, each driven by its own column
    expected = [control.forced_response(system, T=np.arange(SAMPLES) * 0.1, U=column).outputs for column in inputs.T]
    batch, outputs = from_control(system).batch(2), []
    for u in inputs:
        outputs.append(batch.output().copy())
        batch.step(u)
    assert np.array(outputs) == pytest.approx(np.array(expected).T, rel=1e-12, abs=1e-12)
