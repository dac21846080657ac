"""Pickling and copying of the single-loop classes, and restoring from a state dictionary."""

import contextlib
import copy
import math
import pickle
import struct

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from support import ETA_RANGE, ORDER_MISMATCH, SINGLE_LOOP_CLASSES

from ovik import InternalError
from ovik._ovik_core import CFDLController, FFDLController, PFDLController

PARAMETER_KEYS = ["eta", "mu", "rho", "lambda", "eps", "l_y", "l_u", "initial_phi", "u0", "u_min", "u_max"]
DYNAMIC_KEYS = {
    CFDLController: ["y_prev", "u_prev", "u_prev2", "phi_hat"],
    PFDLController: ["y_prev", "u_hist", "phi_hat"],
    FFDLController: ["y_hist", "u_hist", "phi_hat", "rho_vector"],
}


def stepped(cls, steps=5, **kwargs):
    c = cls(**kwargs)
    for k in range(steps):
        c.update(0.3 * k, 1.0)
    return c


def observable(c):
    return repr(c), c.get_phi(), c.__getstate__(), c.__getnewargs__()


# ---------------------------------------------------------------- the stored values


def test_state_keys_in_order(single_loop_class):
    state = single_loop_class().__getstate__()
    assert type(state) is dict
    assert list(state) == PARAMETER_KEYS + DYNAMIC_KEYS[single_loop_class]


def test_cfdl_default_state():
    state = CFDLController().__getstate__()
    assert state == {
        "eta": 1.0, "mu": 1.0, "rho": 0.1, "lambda": 0.02, "eps": 1e-05, "l_y": 0, "l_u": 1, "initial_phi": 0.5,
        "u0": 0.0, "u_min": None, "u_max": None, "y_prev": 0.0, "u_prev": 0.0, "u_prev2": 0.0, "phi_hat": 0.5,
    }  # fmt: skip
    assert type(state["l_y"]) is int and type(state["phi_hat"]) is float


def test_pfdl_default_newargs_and_state():
    p = PFDLController()
    assert p.__getnewargs__() == (1.0, 1.0, 0.1, 0.02, 1e-05, 0, 2, 0.5, 0.0, None, None)
    state = p.__getstate__()
    assert [state[k] for k in DYNAMIC_KEYS[PFDLController]] == [0.0, [0.0, 0.0, 0.0], [0.5, 0.5]]


def test_ffdl_default_state():
    state = FFDLController().__getstate__()
    assert [state[k] for k in DYNAMIC_KEYS[FFDLController]] == [[0.0, 0.0], [0.0, 0.0, 0.0], [0.5, 0.5, 0.5], None]
    assert "y_prev" not in state


def test_state_is_a_fresh_copy():
    f = FFDLController()
    f.set_rho_vector([1.0, 0.5, 0.5])
    state = f.__getstate__()
    state["u_hist"].append(9.0)
    state["rho_vector"][0] = 9.0
    assert f.__getstate__()["u_hist"] == [0.0, 0.0, 0.0]
    assert f.__getstate__()["rho_vector"] == [1.0, 0.5, 0.5]


def test_bounds_are_stored_as_float_or_none():
    c = CFDLController(u_min=-1.0)
    state = c.__getstate__()
    assert (state["u_min"], state["u_max"]) == (-1.0, None)
    loaded = pickle.loads(pickle.dumps(c))
    assert loaded.__getnewargs__() == c.__getnewargs__() == (1.0, 1.0, 0.1, 0.02, 1e-05, 0, 1, 0.5, 0.0, -1.0, None)


def test_no_reduction_method_of_its_own():
    for cls in SINGLE_LOOP_CLASSES:
        assert "__reduce__" not in vars(cls) and "__reduce_ex__" not in vars(cls)
    _, args = CFDLController().__reduce_ex__(2)[:2]
    assert args[0] is CFDLController


# ---------------------------------------------------------------- round trips

COPIERS = [
    *[(f"pickle-{p}", lambda c, p=p: pickle.loads(pickle.dumps(c, protocol=p))) for p in range(2, pickle.HIGHEST_PROTOCOL + 1)],
    ("copy", copy.copy),
    ("deepcopy", copy.deepcopy),
]


@pytest.mark.parametrize("name,copier", COPIERS, ids=[n for n, _ in COPIERS])
def test_round_trip_gives_an_equal_independent_object(single_loop_class, name, copier):
    original = stepped(single_loop_class, u_min=-2.0, u_max=3.0, u0=0.1)
    if single_loop_class is FFDLController:
        original.set_rho_vector([1.0, 0.5, 0.5])
    restored = copier(original)
    assert type(restored) is single_loop_class and restored is not original
    assert observable(restored) == observable(original)
    for k in range(6):
        assert restored.update(0.2 * k, 1.5) == original.update(0.2 * k, 1.5)
    restored.set_eta(0.3)
    assert "eta=1.0000" in repr(original)


def test_pickle_names_the_module():
    assert b"ovik._ovik_core" in pickle.dumps(CFDLController(), protocol=2)


def test_cfdl_continuation_after_loading():
    c = CFDLController()
    c.update(1.0, 2.0)
    c.update(1.5, 2.0)
    assert c.get_phi()[0] == pytest.approx(0.5729443, abs=1e-7)
    d = pickle.loads(pickle.dumps(c))
    assert d.get_phi() == c.get_phi()
    assert c.update(1.7, 2.0) == d.update(1.7, 2.0)
    c.reset()
    d.reset()
    assert c.get_phi() == [0.5]
    assert d.get_phi()[0] == pytest.approx(0.5729443, abs=1e-7)


@pytest.mark.parametrize("cls", [PFDLController, FFDLController])
def test_restored_reset_vector_is_the_pickled_estimate(cls):
    c = stepped(cls, steps=8)
    phi = c.get_phi()
    d = pickle.loads(pickle.dumps(c))
    d.reset()
    assert d.get_phi() == phi


def test_rho_vector_survives_a_deep_copy_and_none_removes_it():
    f = FFDLController()
    f.set_rho_vector([1.0, 0.5, 0.5])
    assert copy.deepcopy(f).__getstate__()["rho_vector"] == [1.0, 0.5, 0.5]
    f.__setstate__({**f.__getstate__(), "rho_vector": None})
    assert f.__getstate__()["rho_vector"] is None
    assert f.update(1.0, 2.0) == FFDLController().update(1.0, 2.0)


def test_record_outside_the_checks_pickles_but_does_not_load():
    c = CFDLController()
    c.set_eta(5.0)
    data = pickle.dumps(c)
    with pytest.raises(ValueError) as info:
        pickle.loads(data)
    assert str(info.value) == ETA_RANGE


# ---------------------------------------------------------------- __setstate__


def test_setstate_refuses_a_non_dict():
    c = stepped(CFDLController)
    before = observable(c)
    with pytest.raises(TypeError) as info:
        c.__setstate__([])
    assert str(info.value) == "'list' object is not an instance of 'dict'"
    assert info.value.__notes__ == ["while processing 'state'"]
    assert observable(c) == before


def test_setstate_accepts_a_dict_subclass():
    class State(dict):
        pass

    c = CFDLController()
    c.__setstate__(State(stepped(CFDLController).__getstate__()))
    assert c.__getstate__() == stepped(CFDLController).__getstate__()


BAD_VALUE_CASES = [
    ("eta", "x", TypeError),
    ("l_u", 1.0, TypeError),
    ("l_y", -1, OverflowError),
    ("u_min", "low", TypeError),
    ("u0", None, TypeError),
]


@pytest.mark.parametrize("key,value,exc_type", BAD_VALUE_CASES, ids=[k for k, _, _ in BAD_VALUE_CASES])
def test_value_that_does_not_convert_changes_nothing(single_loop_class, key, value, exc_type):
    c = stepped(single_loop_class)
    before = observable(c)
    with pytest.raises(exc_type) as info:
        c.__setstate__({**c.__getstate__(), key: value})
    assert type(info.value) is exc_type
    assert not getattr(info.value, "__notes__", None)
    assert observable(c) == before


@pytest.mark.parametrize(
    "cls,key,value",
    [
        (PFDLController, "u_hist", [0.0, "x", 0.0]),
        (PFDLController, "phi_hat", 0.5),
        (FFDLController, "y_hist", "ab"),
        (FFDLController, "rho_vector", [1.0, None, 1.0]),
        (CFDLController, "phi_hat", [0.5]),
    ],
)
def test_dynamic_value_that_does_not_convert_changes_nothing(cls, key, value):
    c = stepped(cls)
    before = observable(c)
    with pytest.raises(TypeError) as info:
        c.__setstate__({**c.__getstate__(), key: value})
    assert not getattr(info.value, "__notes__", None)
    assert observable(c) == before


def test_values_outside_the_checks_are_taken_as_they_are():
    c = CFDLController()
    c.__setstate__({**c.__getstate__(), "eta": 5.0, "u_min": 2.0, "u_max": 1.0})
    assert "eta=5.0000" in repr(c)
    state = c.__getstate__()
    assert (state["u_min"], state["u_max"]) == (2.0, 1.0)


@pytest.mark.parametrize("cls,orders", [(PFDLController, dict(l_u=0)), (PFDLController, dict(l_y=1)), (FFDLController, dict(l_u=0))])
def test_orders_refused_by_the_core_change_nothing(cls, orders):
    c = stepped(cls)
    before = observable(c)
    with pytest.raises(ValueError) as info:
        c.__setstate__({**c.__getstate__(), **orders})
    assert str(info.value) == ORDER_MISMATCH
    assert observable(c) == before


def test_cfdl_takes_any_orders():
    c = CFDLController()
    c.__setstate__({**c.__getstate__(), "l_u": 3})
    assert "l_y=0, l_u=3" in repr(c)
    assert c.__getnewargs__()[6] == 3
    c.update(1.0, 2.0)


def test_cfdl_restores_estimate_and_reset_value_from_phi_hat():
    c = CFDLController()
    c.__setstate__({**c.__getstate__(), "phi_hat": 0.8, "y_prev": 1.0, "u_prev": 0.3, "u_prev2": 0.1})
    assert c.get_phi() == [0.8]
    c.reset()
    assert c.get_phi() == [0.8]
    assert c.__getstate__()["u_prev"] == 0.0


def test_extra_keys_are_ignored():
    c = stepped(PFDLController)
    state = c.__getstate__()
    d = PFDLController()
    d.__setstate__({**state, "extra": object(), 7: "seven"})
    assert d.__getstate__() == state


def test_ffdl_state_can_change_the_orders():
    source = stepped(FFDLController, l_y=3, l_u=1)
    target = FFDLController()
    target.__setstate__(source.__getstate__())
    assert observable(target) == observable(source)
    assert target.update_logged(0.5, 1.0) == source.update_logged(0.5, 1.0)


# ---------------------------------------------------------------- incomplete or mis-sized states


def test_state_is_read_in_key_order():
    c = stepped(PFDLController)
    before = observable(c)
    state = {k: v for k, v in c.__getstate__().items() if k != "u_hist"}
    with pytest.raises(TypeError):
        c.__setstate__({**state, "u0": "x"})  # u0 is read before the missing u_hist
    with pytest.raises(KeyError):
        c.__setstate__({**state, "phi_hat": "x"})  # u_hist is looked up before phi_hat
    assert observable(c) == before


MISSING_CASES = [(cls, key) for cls in SINGLE_LOOP_CLASSES for key in PARAMETER_KEYS + DYNAMIC_KEYS[cls]]


@pytest.mark.parametrize("cls,key", MISSING_CASES, ids=[f"{c.__name__}-{k}" for c, k in MISSING_CASES])
def test_state_lacking_a_key_raises_key_error_naming_it(cls, key):
    c = stepped(cls)
    before = observable(c)
    state = c.__getstate__()
    del state[key]
    with pytest.raises(KeyError) as info:
        c.__setstate__(state)
    assert info.value.args == (key,)
    assert observable(c) == before


def history_length_cases():
    # (class, orders, key, wrong length, expected length): the histories only the controller writes
    for l_u in (1, 3):
        yield PFDLController, dict(l_u=l_u), "u_hist", l_u, l_u + 1
        yield PFDLController, dict(l_u=l_u), "u_hist", l_u + 2, l_u + 1
    for l_y, l_u in ((0, 1), (1, 2), (3, 1)):
        yield FFDLController, dict(l_y=l_y, l_u=l_u), "y_hist", l_y, l_y + 1
        yield FFDLController, dict(l_y=l_y, l_u=l_u), "y_hist", l_y + 2, l_y + 1
        yield FFDLController, dict(l_y=l_y, l_u=l_u), "u_hist", l_u, l_u + 1


HISTORY_LENGTH_CASES = list(history_length_cases())


@pytest.mark.parametrize(
    "cls,orders,key,wrong,expected",
    HISTORY_LENGTH_CASES,
    ids=[f"{c.__name__}-{o}-{k}-{w}" for c, o, k, w, _ in HISTORY_LENGTH_CASES],
)
def test_history_of_the_wrong_length_is_refused_and_changes_nothing(cls, orders, key, wrong, expected):
    source = cls(**orders)
    state = {**source.__getstate__(), key: [0.25] * wrong}
    c = stepped(cls)
    before = observable(c)
    with pytest.raises(ValueError) as info:
        c.__setstate__(state)
    assert str(info.value) == f'状态字段 "{key}" 长度应为 {expected}，实际为 {wrong}'
    assert observable(c) == before
    c.update(0.1, 1.0)


@pytest.mark.parametrize(
    "cls,orders,key,wrong",
    [(PFDLController, dict(l_u=2**62), "u_hist", 3), (FFDLController, dict(l_y=2**62), "y_hist", 2)],
    ids=["PFDL-l_u", "FFDL-l_y"],
)
def test_a_crafted_order_is_refused_by_the_lists_before_anything_is_allocated(cls, orders, key, wrong):
    # Histories of these orders do not fit in memory: the stored lists decide before any is made.
    c = stepped(cls)
    before = observable(c)
    with pytest.raises(ValueError) as info:
        c.__setstate__({**c.__getstate__(), **orders})
    assert str(info.value) == f'状态字段 "{key}" 长度应为 {2**62 + 1}，实际为 {wrong}'
    assert observable(c) == before


def test_length_checks_follow_the_restored_orders_not_the_current_ones():
    c = PFDLController(l_u=2)
    c.__setstate__({**PFDLController(l_u=4).__getstate__(), "phi_hat": [0.1, 0.2, 0.3, 0.4]})
    assert c.get_phi() == [0.1, 0.2, 0.3, 0.4]
    assert "l_u=4" in repr(c)


def test_a_restored_controller_can_always_step(single_loop_class):
    for steps in (0, 1, 7):
        source = stepped(single_loop_class, steps=steps)
        c = single_loop_class()
        c.__setstate__(source.__getstate__())
        for k in range(3):
            assert c.update(0.1 * k, 1.0) == source.update(0.1 * k, 1.0)


# ---------------------------------------------------------------- access during __setstate__


def test_key_comparison_that_reenters_the_controller_is_refused():
    c = CFDLController()
    errors = []

    class Key(str):
        def __hash__(self):
            return hash("eta")

        def __eq__(self, other):
            try:
                c.get_phi()
            except RuntimeError as error:
                errors.append(str(error))
            return str.__eq__(self, other)

    state = c.__getstate__()
    del state["eta"]
    state = {Key("eta"): 0.9, **state}
    c.__setstate__(state)
    assert "Already mutably borrowed" in errors
    assert "eta=0.9000" in repr(c)


# ---------------------------------------------------------------- every reachable state loads again


def canonical(value):
    """The value with every float replaced by its bits, so NaN and -0.0 compare exactly."""
    if isinstance(value, float):
        return struct.pack("<d", value)
    if isinstance(value, (list, tuple)):
        return type(value)(canonical(v) for v in value)
    if isinstance(value, dict):
        return {k: canonical(v) for k, v in value.items()}
    return value


def outcome(call):
    """What one call gives: its result, or the internal error's text; both bit for bit."""
    try:
        return "returned", canonical(call())
    except InternalError as error:
        return "internal error", str(error)


def observed(c):
    return canonical(observable(c))


def step(c, y, yd):
    return outcome(lambda: c.update_logged(y, yd) if hasattr(c, "update_logged") else c.update(y, yd))


# The first two rows are a saved controller that once could not be loaded again.
@pytest.mark.parametrize(
    "cls,orders,setter,values",
    [
        (FFDLController, dict(l_y=2, l_u=1), "set_rho_vector", [0.5] * 5),
        (PFDLController, dict(l_u=2), "set_phi_hat", [0.5] * 4),
        (FFDLController, dict(l_y=2, l_u=1), "set_rho_vector", []),
        (FFDLController, dict(l_y=1, l_u=1), "set_phi_hat", [0.4]),
        (FFDLController, dict(l_y=1, l_u=1), "set_phi_hat", []),
        (PFDLController, dict(l_u=3), "set_phi_hat", [0.7]),
        (PFDLController, dict(l_u=2), "set_phi_hat", []),
    ],
)
def test_estimate_and_step_factors_of_any_length_load_again(cls, orders, setter, values):
    c = cls(**orders)
    getattr(c, setter)(values)
    step(c, 0.1, 1.0)
    copies = [pickle.loads(pickle.dumps(c)), copy.deepcopy(c)]
    for loaded in copies:
        assert observed(loaded) == observed(c)
    for k in range(5):
        expected = step(c, 0.3 * k, 1.0)
        assert all(step(loaded, 0.3 * k, 1.0) == expected for loaded in copies)


floats = st.floats(min_value=-1e3, max_value=1e3, allow_nan=False) | st.sampled_from([0.0, -0.0, math.nan, 1e-9])
vectors = st.lists(floats, max_size=5)
positive = st.floats(min_value=1e-3, max_value=1.0)

OPERATIONS = st.one_of(
    st.tuples(st.just("step"), floats, floats),
    st.tuples(st.just("reset")),
    st.tuples(st.just("set_phi_hat"), vectors),
    st.tuples(st.just("set_initial_phi"), st.lists(floats, min_size=1, max_size=5)),
    st.tuples(st.just("set_rho_vector"), vectors),
    st.tuples(st.sampled_from(["set_eta", "set_mu", "set_rho", "set_lambda", "set_eps"]), positive),
    st.tuples(st.just("set_u0"), floats),
    st.tuples(st.just("set_bounds"), st.none() | floats, st.none() | floats),
)


def apply(c, operation):
    name, *args = operation
    if name == "step":
        step(c, *args)
    elif name == "set_bounds":
        low, high = sorted(args) if None not in args else args
        c.set_u_min(low)
        c.set_u_max(high)
    elif name == "set_initial_phi" and isinstance(c, CFDLController):
        c.set_initial_phi(args[0][0])  # a scalar for the compact form
    elif hasattr(c, name):  # set_rho_vector exists for the full form only
        with contextlib.suppress(ValueError):  # the compact form takes exactly one estimate value
            getattr(c, name)(*args)


CONSTRUCTIONS = st.one_of(
    st.tuples(st.just(CFDLController), st.just({})),
    st.tuples(st.just(PFDLController), st.builds(dict, l_u=st.integers(1, 4))),
    st.tuples(st.just(FFDLController), st.builds(dict, l_y=st.integers(0, 3), l_u=st.integers(1, 3))),
)


@settings(max_examples=300, deadline=None)
@given(CONSTRUCTIONS, st.lists(OPERATIONS, max_size=12), st.lists(st.tuples(floats, floats), min_size=1, max_size=6))
def test_every_reachable_state_round_trips_and_continues_bit_for_bit(construction, operations, inputs):
    cls, orders = construction
    original = cls(**orders)
    for operation in operations:
        apply(original, operation)
    copies = [pickle.loads(pickle.dumps(original)), copy.deepcopy(original)]
    for loaded in copies:
        assert observed(loaded) == observed(original)
    # A loaded controller resets to the estimate it was saved with; give the original the same
    # reset value (this changes nothing observable) so that resets and the reset rule agree too.
    before = observed(original)
    original.set_phi_hat(original.get_phi())
    assert observed(original) == before
    for y, yd in inputs:
        expected = step(original, y, yd)
        assert all(step(loaded, y, yd) == expected for loaded in copies)
    for c in (original, *copies):
        c.reset()
    assert all(observed(loaded) == observed(original) for loaded in copies)
