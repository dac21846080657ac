"""Lockstep runs: each loop as simulate runs it (to the last bits numpy may change), divergence per loop."""

import numpy as np
import pytest
from plants_and_references import STEPS, square_wave

import ovik
from ovik.sim import simulate, simulate_many
from ovik.sim.plants import switching_plant

REFERENCE = [0.5 * square_wave(k) for k in range(STEPS)]


def test_each_loop_matches_its_own_simulate_run():
    controllers = [ovik.CFDLController(rho=0.8, lambda_=0.3), ovik.PFDLController(rho=1.0, lambda_=0.1),
                   ovik.FFDLController(l_y=1, l_u=1, rho=0.5, lambda_=1.0)]
    factory = switching_plant(STEPS // 2)
    together = simulate_many(controllers, factory.batch(3), REFERENCE, STEPS, noise=0.002, seed=4)
    for controller, response in zip(controllers, together):
        alone = simulate(type(controller)(*controller.__getnewargs__()), factory, REFERENCE, STEPS,
                         noise=0.002, seed=4)
        assert response.y == pytest.approx(alone.y, rel=1e-9, abs=1e-12)
        assert response.u == pytest.approx(alone.u, rel=1e-9, abs=1e-12)


def test_a_diverging_loop_is_marked_and_the_others_run_on():
    # lambda_ tiny and the estimate's sign wrong: this loop runs away.
    controllers = [ovik.PFDLController(rho=1.0, lambda_=1e-3, initial_phi=-0.5), ovik.PFDLController(rho=1.0, lambda_=0.1)]
    runaway, steady = simulate_many(controllers, switching_plant(STEPS).batch(2), REFERENCE, STEPS)
    assert runaway.diverged and runaway.metrics.iae == np.inf
    assert not steady.diverged and len(steady.y) == STEPS
