"""What the runner tells a single-loop controller: the MV actually written, and a flat history
for the bumpless start."""

from ovik.run.controller import LoopController


def inputs(state):
    """The input history, newest first, of any single-loop form."""
    return state["u_hist"] if "u_hist" in state else [state["u_prev"], state["u_prev2"]]


def outputs(state):
    return state["y_hist"] if "y_hist" in state else [state["y_prev"]]


def test_the_mv_written_replaces_only_the_newest_input(single_loop_class):
    loop = LoopController(single_loop_class(rho=0.6, lambda_=0.5))
    for y in (0.1, 0.3, 0.2):
        loop.step([y], [1.0])
    before = loop.controller.__getstate__()
    loop.track([0.25])
    after = loop.controller.__getstate__()
    assert inputs(after) == [0.25, *inputs(before)[1:]]
    assert {k: v for k, v in after.items() if k not in ("u_hist", "u_prev")} == \
        {k: v for k, v in before.items() if k not in ("u_hist", "u_prev")}


def test_the_bumpless_start_flattens_both_histories(single_loop_class):
    loop = LoopController(single_loop_class(rho=0.6, lambda_=0.5))
    for y in (0.1, 0.3, 0.2):
        loop.step([y], [1.0])
    phi = loop.phi()
    loop.track([0.4], [0.7])
    state = loop.controller.__getstate__()
    assert set(inputs(state)) == {0.4} and set(outputs(state)) == {0.7} and loop.phi() == phi
