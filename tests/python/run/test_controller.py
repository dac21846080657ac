"""What the runner tells a single-loop controller: the MV actually written, and a flat history
for the bumpless start."""

import inspect

import pytest

import ovik
from ovik.run import RunConfig
from ovik.run.controller import CLASSES, LoopController, from_parameters
from ovik.run.loop import Runner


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


def test_resuming_flattens_the_histories_and_keeps_the_estimate(single_loop_class):
    loop = LoopController(single_loop_class(rho=0.6, lambda_=0.5))
    for y in (0.1, 0.3, 0.2, 0.5):
        loop.step([y], [1.0])
    learnt, reset = loop.phi(), loop.reset_phi
    assert learnt != reset
    u = loop.resume([0.4], [0.7], [1.0])
    state = loop.controller.__getstate__()
    assert loop.phi() == learnt and set(outputs(state)) == {0.7} and inputs(state)[0] == u[0]
    assert set(inputs(state)[1:]) == {0.4}
    # The reset vector is the controller's own again: a later reset returns to it, not to the estimate.
    loop.track([0.3], [0.6])
    loop.step([0.6], [1.0])
    assert loop.phi() == reset


def with_one_more(position):
    """A single-loop class as the module would declare it with one parameter more (``kappa``, at
    ``position`` of its table), over a PFDL controller: the runner must find each value by name."""
    names = list(inspect.signature(ovik.PFDLController).parameters)
    names.insert(position, "kappa")

    class WithOneMore:
        __signature__ = inspect.Signature([inspect.Parameter(n, inspect.Parameter.POSITIONAL_OR_KEYWORD) for n in names])

        def __init__(self, *values, **named):
            self.given = self.__signature__.bind(*values, **named).arguments
            self.inner = ovik.PFDLController(**{n: v for n, v in self.given.items() if n != "kappa"})

        def __getnewargs__(self):
            return tuple(self.given.values())

        def get_phi(self):
            return self.inner.get_phi()

    return WithOneMore


@pytest.mark.parametrize("position", [5, 9, 11], ids=["inside", "before-the-bounds", "last"])
def test_the_mv_bounds_are_found_by_name_wherever_a_parameter_is_inserted(position, monkeypatch, tmp_path):
    cls = with_one_more(position)
    values = list(ovik.PFDLController(u_min=-1.0, u_max=1.0).__getnewargs__())
    values.insert(position, 3.0)
    monkeypatch.setitem(CLASSES, "WithOneMore", cls)
    controller, bounds = from_parameters("WithOneMore", values, dim=1)
    assert bounds == [(-1.0, 1.0)] and controller.given["kappa"] == 3.0
    assert Runner(controller, None, RunConfig(period=0.1, log=tmp_path / "run.csv"), None).bounds == [(-1.0, 1.0)]
