"""Metrics of a response against values worked out by hand."""

import math

import numpy as np
import pytest

from ovik.sim import Metrics, Response
from ovik.sim.analysis.metrics import StepInfo, combine, loop_metrics

INF = math.inf


def response(r, y, u, diverged_at=None):
    arrays = [np.asarray(a, dtype=float) for a in (y, r, u)]
    return Response(*arrays, phi=None, steps=len(arrays[0]), diverged_at=diverged_at)


@pytest.mark.parametrize(
    "r, y, u, expected",
    [
        # A step from y(0) = 0 to 1: errors 1, 0.5, -0.2, 0, 0.
        ([1, 1, 1, 1, 1], [0, 0.5, 1.2, 1, 1], [1, 2, 2, 1, 1],
         Metrics(iae=1.7, ise=1.29, itae=0.9, overshoot=0.2, settling_time=3.0, rise_time=1.0,
                 total_variation=2.0, peak_u=2.0)),
        # A step down from the reference 2 to 0 at k = 2; the output never gets to 90 % and ends outside 2 %.
        ([2, 2, 0, 0, 0], [2, 2, 2, 1.5, 1], [0, -3, 1, 0, 0],
         Metrics(iae=4.5, ise=7.25, itae=12.5, overshoot=0.0, settling_time=INF, rise_time=INF,
                 total_variation=8.0, peak_u=3.0)),
        # No step at all: nothing rises or settles.
        ([0, 0, 0], [0, 0.1, -0.1], [0, 0, 0],
         Metrics(iae=0.2, ise=0.02, itae=0.3, overshoot=0.0, settling_time=math.nan, rise_time=math.nan,
                 total_variation=0.0, peak_u=0.0)),
    ],
    ids=["step-up", "step-down-unsettled", "no-step"],
)
def test_single_loop_metrics(r, y, u, expected):
    got = loop_metrics(*(np.asarray(a, dtype=float) for a in (r, y, u)))
    for name in Metrics.__dataclass_fields__:
        assert getattr(got, name) == pytest.approx(getattr(expected, name), nan_ok=True), name


def test_worst_step_counts():
    # Two steps: the first overshoots by 50 % and settles after 2 samples, the second by 10 % and after 1.
    r = [1, 1, 1, 1, 0, 0, 0]
    y = [0, 1.5, 1, 1, -0.1, 0, 0]
    m = loop_metrics(*(np.asarray(a, dtype=float) for a in (r, y, r)))
    assert (m.overshoot, m.settling_time) == pytest.approx((0.5, 2.0))


def test_loops_combine_sums_and_worst():
    a = Metrics(1.0, 2.0, 3.0, 0.1, 5.0, math.nan, 1.0, 2.0)
    b = Metrics(10.0, 20.0, 30.0, 0.3, 2.0, 4.0, 3.0, 1.0)
    assert combine([a, b]) == Metrics(11.0, 22.0, 33.0, 0.3, 5.0, 4.0, 4.0, 2.0)


def test_multi_loop_response_metrics_per_loop_and_summed():
    r = [[1, 0], [1, 0], [1, 0]]
    y = [[0, 0], [1, 0.5], [1, 0]]
    resp = response(r, y, [[0, 0], [1, 1], [1, -1]])
    assert [m.iae for m in resp.loop_metrics] == [1.0, 0.5]
    assert resp.metrics.iae == 1.5
    assert resp.metrics.total_variation == 4.0


def test_diverged_run_scores_inf_everywhere():
    resp = response([1, 1], [0, 1], [0, 0], diverged_at=2)
    assert resp.diverged
    assert all(v == INF for v in vars(resp.metrics).values())
    assert "diverged at k = 2" in resp.summary()


def test_step_info_is_python_controls_step_info_of_each_step():
    control = pytest.importorskip("control")
    import ovik
    from ovik.sim import simulate
    from ovik.sim.plants import from_control

    plant = from_control(control.c2d(control.tf([4.0], [1.0, 0.4, 4.0]), 0.1))
    reference = [1.0] * 150 + [0.3] * 150
    response = simulate(ovik.FFDLController(l_y=1, l_u=2, rho=0.5, lambda_=10.0), plant, reference, 300)
    assert response.dt == 0.1 and response.time[-1] == 299 * 0.1
    steps = response.step_info()
    assert [(step.start, step.origin) for step in steps] == [(0, 0.0), (150, 1.0)]
    for step in steps:
        shifted = response.y[step.start:step.start + 150] - step.origin
        expected = control.step_info(shifted, T=response.time[:150], yfinal=shifted[-1])
        got = {name: getattr(step, name) for name in expected}
        assert got == pytest.approx(expected, rel=0, abs=0, nan_ok=True)
    worst = response.worst_step_info()
    assert worst == {name: max(getattr(step, name) for step in steps)
                     for name in ("RiseTime", "SettlingTime", "Overshoot", "Undershoot")}


def test_step_info_in_samples_without_a_sample_time():
    got = response([1, 1, 1, 1, 1], [0, 0.5, 1.2, 1, 1], [1, 2, 2, 1, 1]).step_info()
    assert got == (StepInfo(start=0, origin=0.0, RiseTime=1.0, SettlingTime=3.0, SettlingMin=1.0, SettlingMax=1.2,
                            Overshoot=pytest.approx(20.0), Undershoot=0.0, Peak=1.2, PeakTime=2.0,
                            SteadyStateValue=1.0),)
