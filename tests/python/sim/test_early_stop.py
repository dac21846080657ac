"""A bounded score: a run whose running objective passes its bound stops and scores inf; any
other run scores exactly what the whole run scores."""

import math

import numpy as np
import pytest
from plants_and_references import STEPS, DelayedTanh, square_wave

import ovik
from ovik.sim.plants import CoupledPlant
from ovik.sim.simulation.runs import CHUNK
from ovik.sim.simulation.scenario import Scenario
from ovik.sim.tuning.score import BOUND_MARGIN, RUNNING_SHARES, ClosedLoopScore, RunningCost

PARAMS = dict(rho=0.6, lambda_=0.5, eta=1.0, mu=1.0, initial_phi=0.5)
SINGLE = (ovik.PFDLController, (DelayedTanh,), [square_wave(k) for k in range(STEPS)], {"l_u": 2})
MULTI = (ovik.MimoPfdlController, (CoupledPlant,), [[0.4, -0.2]] * STEPS, {"dim": 2})


def closed_loop_score(case, objective="iae", effort_weight=0.0, plants=None, aggregate="mean"):
    controller_class, case_plants, reference, fixed = case
    score = ClosedLoopScore(controller_class=controller_class, plants=plants or case_plants,
                            scenario=Scenario(reference, STEPS), objective=objective, effort_weight=effort_weight,
                            aggregate=aggregate)
    return score, {**fixed, **PARAMS}


def test_a_hopeless_run_stops_after_its_first_chunk():
    steps_taken = []

    class Counted(DelayedTanh):
        def step(self, u: float) -> None:
            steps_taken.append(u)
            super().step(u)

    score, params = closed_loop_score(SINGLE, plants=(Counted,))
    assert STEPS > CHUNK
    assert score(params, 1e-9) == math.inf and len(steps_taken) == CHUNK


@pytest.mark.parametrize("case", [SINGLE, MULTI], ids=["single-loop", "multi-loop"])
@pytest.mark.parametrize("objective, effort_weight", [("iae", 0.0), ("ise", 0.0), ("itae", 0.0), ("iae", 0.5)])
def test_bound_stops_only_a_run_that_would_pass_it(case, objective, effort_weight):
    score, params = closed_loop_score(case, objective, effort_weight)
    whole = score(params)
    assert 0.0 < whole < math.inf
    for bound in (whole, 1.5 * whole):  # a tie is kept: the running total's rounding never drops it
        assert score(params, bound) == whole
    assert score(params, 0.99 * whole) == math.inf
    assert score.many([params, params], [0.5 * whole, math.inf]) == [math.inf, whole]


@pytest.mark.parametrize("aggregate", ["mean", "worst"])
def test_bound_over_several_plants_is_on_the_aggregate(aggregate):
    class Slower(DelayedTanh):
        def step(self, u: float) -> None:
            super().step(0.5 * u)

    score, params = closed_loop_score(SINGLE, plants=(DelayedTanh, Slower), aggregate=aggregate)
    whole = score(params)
    each = [score.of_response(score.run(params, plant)) for plant in score.plants]
    assert whole == (max(each) if aggregate == "worst" else np.mean(each))
    assert score(params, whole) == whole
    assert score(params, 0.99 * whole) == math.inf


def test_a_callable_objective_always_runs_to_the_end():
    score, params = closed_loop_score(SINGLE, objective=lambda response: float(len(response.y)))
    assert score(params, 1.0) == STEPS


@pytest.mark.parametrize("case", [SINGLE, MULTI], ids=["single-loop", "multi-loop"])
@pytest.mark.parametrize("objective, effort_weight", [("iae", 0.0), ("ise", 0.0), ("itae", 0.0), ("iae", 0.5)])
def test_the_verdict_on_a_whole_run_is_what_asking_chunk_by_chunk_says(case, objective, effort_weight):
    score, params = closed_loop_score(case, objective, effort_weight)
    run = score.run(params, case[1][0])
    signals = (run.y, run.r, run.u, [])
    total = RunningCost(RUNNING_SHARES[objective], effort_weight, math.inf)
    total(signals, 0, STEPS)
    limit = total.total / (1.0 + BOUND_MARGIN)  # the bound at which the total just passes
    for bound in (0.5 * limit, limit * (1.0 - 1e-15), limit, limit * (1.0 + 1e-15), 2.0 * limit):
        asked = RunningCost(RUNNING_SHARES[objective], effort_weight, bound)
        chunk_by_chunk = any(asked(signals, start, min(start + CHUNK, STEPS)) for start in range(0, STEPS, CHUNK))
        verdict = RunningCost(RUNNING_SHARES[objective], effort_weight, bound).verdict(signals, STEPS)
        assert verdict in (None, chunk_by_chunk)
        if bound in (0.5 * limit, 2.0 * limit):
            assert verdict is chunk_by_chunk  # told at once: the run is not asked chunk by chunk
