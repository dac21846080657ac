"""Runs too long for memory are refused before they start, in a process whose memory is capped."""

import pytest
from bounded_process import run_bounded

CALLS = {
    "simulate": "simulate(ovik.PFDLController(), FirstOrderDeadTime, lambda k: 1.0, {steps})",
    "tune": "tune(ovik.PFDLController, FirstOrderDeadTime, lambda k: 1.0, {steps}, max_evaluations=2)",
}


@pytest.mark.parametrize("call", sorted(CALLS))
@pytest.mark.parametrize("steps, needed", [(10**12, "4e+05"), (10**8, "40")])
def test_steps_that_cannot_fit_are_refused_up_front(call, steps, needed):
    code = ("import ovik\nfrom ovik.sim import simulate, tune\nfrom ovik.sim.plants import FirstOrderDeadTime\n"
            f"try:\n    {CALLS[call].format(steps=steps)}\nexcept ValueError as error:\n    print(error)\n")
    done = run_bounded(code, memory_bytes=2 * 2**30)
    assert done.stdout == (f"steps must fit in memory: {steps} samples take at least {needed} GB (400 bytes each), "
                           f"more than the 2.15 GB this process may use\n"), done.stderr
