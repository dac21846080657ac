"""Property-based fuzzing of every Python entry point of ovik._ovik_core.

Every constructor, method and module function is called with generated arguments: values of
the right and the wrong type, extreme floats and integers, numpy values, and hostile objects
whose conversion hooks raise, return the wrong type or re-enter the controller being called.
A call must either succeed or raise one of the exception types the module documents, and a
call that fails must leave the controller's observable state as it was.

Profiles: "ci" (default, about 100 examples per test) and "long" (OVIK_FUZZ_LONG=1).
"""

from __future__ import annotations

import copy
import math
import operator
import os
import pickle
import warnings
from dataclasses import dataclass, field
from typing import Any, Callable

import numpy as np
import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

from support import (
    ACCESS_MESSAGES,
    CONTROLLERS,
    MULTI_LOOP,
    ORDER_MISMATCH,
    SINGLE_LOOP,
    InternalError,
    constructor_kinds,
    default_instance,
    methods,
    setter_kinds,
)

from ovik import _ovik_core as core

settings.register_profile(
    "ci",
    max_examples=100,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
settings.register_profile(
    "long",
    max_examples=5000,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
# The profile is applied per test rather than loaded globally, so other test files keep theirs.
FUZZ = settings.get_profile("long" if os.environ.get("OVIK_FUZZ_LONG") == "1" else "ci")



class HookError(Exception):
    """Raised by the hostile objects' hooks; must reach the caller unchanged."""


ALLOWED = (TypeError, OverflowError, ValueError, KeyError, RuntimeError, MemoryError, HookError, InternalError)


# ---------------------------------------------------------------- hostile objects


class Target:
    """The controller a re-entering hook calls back into, and what the hook saw there."""

    obj: Any = None
    inner_errors: list[str] = []


def _reenter() -> None:
    # A read and a write that leaves the observable state as it is.
    c = Target.obj
    if c is None:
        return
    c.set_phi_hat(c.get_phi())


@dataclass(frozen=True)
class HostileNumber:
    """A number whose __float__/__index__ misbehaves in the way `mode` names."""

    mode: str
    value: float = 1.0

    def _hook(self, convert: Callable[[float], Any]) -> Any:
        if self.mode == "raise":
            raise HookError("conversion hook failed")
        if self.mode == "wrong_type":
            return "not a number"
        if self.mode == "reenter_raise":
            _reenter()
        elif self.mode == "reenter_swallow":
            try:
                _reenter()
            except RuntimeError as e:
                Target.inner_errors.append(str(e))
        return convert(self.value)

    def __float__(self) -> Any:
        return self._hook(float)

    def __index__(self) -> Any:
        return self._hook(lambda v: int(v) if math.isfinite(v) else 0)

    def __repr__(self) -> str:
        return f"HostileNumber({self.mode!r}, {self.value!r})"


@dataclass(frozen=True)
class LyingSequence:
    """A sequence whose __len__ lies and whose __getitem__ may raise part-way through."""

    items: tuple[Any, ...]
    claimed_len: int
    fail_at: int | None

    def __len__(self) -> int:
        return self.claimed_len

    def __getitem__(self, i: int) -> Any:
        if i == self.fail_at:
            raise HookError("item access failed")
        if not 0 <= i < len(self.items):
            raise IndexError(i)
        return self.items[i]


class StateDict(dict):
    """A dict subclass; its hostile keys are what a lookup trips over."""


class HostileKey(str):
    """A key equal to a state key whose comparison raises or re-enters."""

    mode = "raise"

    def __new__(cls, text: str, mode: str) -> HostileKey:
        key = super().__new__(cls, text)
        key.mode = mode
        return key

    def __hash__(self) -> int:
        return str.__hash__(self)

    def __eq__(self, other: object) -> bool:
        if self.mode == "raise":
            raise HookError("key comparison failed")
        try:
            _reenter()
        except RuntimeError as e:
            Target.inner_errors.append(str(e))
        return str.__eq__(self, other)  # type: ignore[no-any-return]


# ---------------------------------------------------------------- value strategies

SPECIAL_FLOATS = [0.0, -0.0, math.nan, math.inf, -math.inf, 1e308, -1e308, 5e-324, -5e-324, 2.2250738585072014e-308]
SPECIAL_INTS = [0, 1, -1, 2**31, 2**63 - 1, 2**63, 2**64 - 1, 2**64, -(2**64), 10**400]

floats_any = st.one_of(st.floats(allow_nan=True, allow_infinity=True), st.sampled_from(SPECIAL_FLOATS))
ints_any = st.one_of(st.integers(min_value=-(2**70), max_value=2**70), st.sampled_from(SPECIAL_INTS))
hook_modes = st.sampled_from(["raise", "wrong_type", "reenter_raise", "reenter_swallow"])
hostile_numbers = st.builds(HostileNumber, hook_modes, st.floats(-10, 10))
numpy_scalars = st.one_of(
    floats_any.map(np.float64),
    st.floats(width=32).map(np.float32),
    st.integers(-(2**63), 2**63 - 1).map(np.int64),
    st.integers(0, 2**64 - 1).map(np.uint64),
    st.booleans().map(np.bool_),
)
numbers = st.one_of(floats_any, ints_any, st.booleans(), numpy_scalars, hostile_numbers)


def lists_of(items: st.SearchStrategy[Any], max_size: int = 6) -> st.SearchStrategy[Any]:
    return st.one_of(st.lists(items, max_size=max_size), st.lists(items, max_size=max_size).map(tuple))


def lying_sequences(items: st.SearchStrategy[Any]) -> st.SearchStrategy[LyingSequence]:
    return st.builds(
        LyingSequence,
        st.lists(items, max_size=5).map(tuple),
        st.one_of(st.integers(0, 8), st.sampled_from([-1, 2**40, 2**62])),
        st.one_of(st.none(), st.integers(0, 5)),
    )


garbage = st.one_of(
    st.none(),
    st.text(max_size=5),
    st.binary(max_size=5),
    st.dictionaries(st.text(max_size=3), st.integers(), max_size=2),
    st.just(object()),
    st.just(np.zeros((2, 2))),
    st.just(np.array(1.5)),
    st.just(core.CFDLController),
)

float_sequences = st.one_of(
    lists_of(floats_any),
    lists_of(numbers),
    lying_sequences(numbers),
    st.lists(floats_any, max_size=6).map(np.array),
    lists_of(lists_of(floats_any, 3), 3),
)


def matrices(dim_max: int = 3) -> st.SearchStrategy[Any]:
    rows = lists_of(st.one_of(floats_any, numbers), dim_max + 1)
    return st.one_of(lists_of(rows, dim_max + 1), lying_sequences(rows))


layer_lists = st.one_of(lists_of(matrices(), 4), lying_sequences(matrices()), float_sequences)


def arg(kind: str) -> st.SearchStrategy[Any]:
    """Values for a parameter of `kind`: mostly the right kind, often hostile or wrong."""
    typed = {
        "float": numbers,
        "optfloat": st.one_of(st.none(), numbers),
        "unsigned": st.one_of(st.integers(0, 4), ints_any, numpy_scalars, hostile_numbers),
        "seq": float_sequences,
        "layers": layer_lists,
        "bool": st.one_of(st.booleans(), st.booleans().map(np.bool_), ints_any),
    }[kind]
    return st.one_of(typed, typed, typed, garbage, numbers, float_sequences)


def oversized(value: Any) -> bool:
    """A size that would really be allocated, and large: such calls are left out of the fuzzing.

    Sizes of 2**41 elements and more are refused by the allocator at once (also under the
    address sanitizer, which caps single allocations), so they stay in; sizes between would
    reserve memory that the step then touches.
    """
    try:
        size = operator.index(value)
    except BaseException:  # noqa: BLE001 - a hook that raises makes no allocation
        return False
    return 16 < size < 2**41


# ---------------------------------------------------------------- controllers and observation


# The setters of one constructor parameter; set_initial_phi takes a vector in PFDL and FFDL, so
# methods_of gives its kind by form.
SETTER_KINDS = {s: k for s, k in setter_kinds(core.CFDLController).items() if s != "set_initial_phi"}
MIMO_SETTERS = list(setter_kinds(core.MimoPfdlController))


def methods_of(name: str) -> dict[str, list[str]]:
    """Each method of the class with the kinds of its parameters."""
    if name in MULTI_LOOP:
        m = {"update": ["seq", "seq"], "reset": [], "get_phi": [], "set_phi_hat": ["layers"]}
        m.update({s: ["float"] for s in MIMO_SETTERS})
        return m
    m = {"update": ["float", "float"], "reset": [], "get_phi": [], "set_phi_hat": ["seq"]}
    m.update({s: [k] for s, k in SETTER_KINDS.items()})
    m["set_initial_phi"] = ["float" if name == "CFDL" else "seq"]
    m.update({"__getnewargs__": [], "__getstate__": [], "__setstate__": ["dict"]})
    if name != "CFDL":
        m["update_logged"] = ["float", "float"]
    if name == "FFDL":
        m["set_rho_vector"] = ["seq"]
    return m


def observe(c: Any) -> tuple[str, ...]:
    """The observable state; repr keeps NaN and the sign of zero apart."""
    seen = (repr(c), repr(c.get_phi()))
    if hasattr(c, "__getstate__") and type(c).__name__ in ("CFDLController", "PFDLController", "FFDLController"):
        seen += (repr(c.__getstate__()),)
    return seen


def assert_free(c: Any) -> None:
    """Access was released: shared and exclusive calls both go through."""
    c.set_phi_hat(c.get_phi())


def call(fn: Callable[..., Any], *args: Any, **kwargs: Any) -> BaseException | None:
    """Calls `fn`; returns the exception it raised, failing on any the module does not document."""
    Target.inner_errors = []
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            fn(*args, **kwargs)
    except ALLOWED as e:
        return e
    finally:
        # A re-entering hook may only ever meet the documented access conflicts.
        assert set(Target.inner_errors) <= ACCESS_MESSAGES, Target.inner_errors
    return None


def check_failure(e: BaseException) -> None:
    if isinstance(e, RuntimeError) and not isinstance(e, HookError):
        assert str(e) in ACCESS_MESSAGES, repr(e)


siso_configs = st.fixed_dictionaries(
    {},
    optional={
        "eta": st.floats(0.01, 2.0),
        "mu": st.floats(0.01, 10.0),
        "rho": st.floats(0.01, 1.0),
        "lambda_": st.floats(0.001, 10.0),
        "initial_phi": st.floats(-2.0, 2.0),
        "u0": st.floats(-5.0, 5.0),
    },
)


@st.composite
def siso_controllers(draw: st.DrawFn, name: str | None = None) -> tuple[str, Any]:
    name = name or draw(st.sampled_from(sorted(SINGLE_LOOP)))
    kwargs = draw(siso_configs)
    if name == "PFDL":
        kwargs["l_u"] = draw(st.integers(1, 3))
    elif name == "FFDL":
        kwargs["l_y"] = draw(st.integers(0, 3))
        kwargs["l_u"] = draw(st.integers(1, 3))
    c = SINGLE_LOOP[name](**kwargs)
    for y, yd in draw(st.lists(st.tuples(st.floats(-5, 5), st.floats(-5, 5)), max_size=4)):
        c.update(y, yd)
    return name, c


@st.composite
def mimo_controllers(draw: st.DrawFn, name: str | None = None) -> tuple[str, Any]:
    name = name or draw(st.sampled_from(sorted(MULTI_LOOP)))
    kwargs = {"dim": draw(st.integers(0, 3))}
    if name == "MimoPFDL":
        kwargs["l_u"] = draw(st.integers(1, 3))
    elif name == "MimoFFDL":
        kwargs["l_y"] = draw(st.integers(0, 2))
        kwargs["l_u"] = draw(st.integers(1, 2))
    c = MULTI_LOOP[name](**kwargs)
    vec = st.lists(st.floats(-5, 5), min_size=kwargs["dim"], max_size=kwargs["dim"])
    for y, yd in draw(st.lists(st.tuples(vec, vec), max_size=3)):
        c.update(y, yd)
    return name, c


# ---------------------------------------------------------------- fuzzing the methods


@st.composite
def arguments(draw: st.DrawFn, kinds: list[str], names: list[str] | None = None) -> tuple[list[Any], dict[str, Any]]:
    """Arguments for parameters of `kinds`: positional, by keyword, or of the wrong number."""
    values = [draw(arg(k)) for k in kinds]
    shape = draw(st.sampled_from(["positional", "positional", "keyword", "extra", "missing", "unknown"]))
    if shape == "keyword" and names:
        return [], dict(zip(names, values))
    if shape == "extra":
        return values + [draw(numbers)], {}
    if shape == "missing" and values:
        return values[:-1], {}
    if shape == "unknown":
        return values, {"no_such_parameter": 1.0}
    return values, {}


def state_dicts(c: Any) -> st.SearchStrategy[Any]:
    """A controller's own state dictionary, damaged in one of many ways."""
    base = c.__getstate__()

    @st.composite
    def damaged(draw: st.DrawFn) -> Any:
        state: dict[Any, Any] = dict(base)
        for _ in range(draw(st.integers(0, 3))):
            key = draw(st.sampled_from(sorted(base)))
            how = draw(st.sampled_from(["value", "delete", "hostile_key", "extra"]))
            if how == "value":
                state[key] = draw(st.one_of(numbers, float_sequences, garbage))
            elif how == "delete":
                state.pop(key, None)
            elif how == "hostile_key" and key in state:
                value = state.pop(key)
                state[HostileKey(key, draw(st.sampled_from(["raise", "reenter"])))] = value
            else:
                state[draw(st.text(max_size=4))] = draw(numbers)
        assume(not any(oversized(v) for k, v in state.items() if str.__str__(k) in ("l_y", "l_u")))
        return StateDict(state) if draw(st.booleans()) else state

    return st.one_of(damaged(), garbage, st.just(base))


def fuzz_method(data: st.DataObject, name: str, c: Any) -> None:
    table = methods_of(name)
    method = data.draw(st.sampled_from(sorted(table)), label="method")
    kinds = table[method]
    if method == "__setstate__":
        args, kwargs = [data.draw(state_dicts(c), label="state")], {}
    else:
        args, kwargs = data.draw(arguments(kinds), label="args")
    before = observe(c)
    Target.obj = c
    try:
        error = call(getattr(c, method), *args, **kwargs)
    finally:
        Target.obj = None
    if error is not None:
        check_failure(error)
        assert observe(c) == before, (method, args, kwargs, error)
    observe(c)
    assert_free(c)


@FUZZ
@given(controller=siso_controllers(), data=st.data())
def test_single_loop_methods_fail_cleanly(controller: tuple[str, Any], data: st.DataObject) -> None:
    fuzz_method(data, *controller)


@FUZZ
@given(controller=mimo_controllers(), data=st.data())
def test_multi_loop_methods_fail_cleanly(controller: tuple[str, Any], data: st.DataObject) -> None:
    fuzz_method(data, *controller)


def test_every_method_is_fuzzed() -> None:
    for name, cls in CONTROLLERS.items():
        assert set(methods_of(name)) == methods(cls), name


SISO_PARAMS = list(constructor_kinds(core.PFDLController))
SISO_KINDS = list(constructor_kinds(core.PFDLController).values())
MIMO_PARAMS = list(constructor_kinds(core.MimoPfdlController))
MIMO_KINDS = list(constructor_kinds(core.MimoPfdlController).values())
# The positions of the orders among the arguments after dim: no allocation of their size is tried.
ORDERS = slice(SISO_PARAMS.index("l_y"), SISO_PARAMS.index("l_u") + 1)
assert MIMO_PARAMS[1:][ORDERS] == SISO_PARAMS[ORDERS] == ["l_y", "l_u"]


@st.composite
def constructor_arguments(draw: st.DrawFn, params: list[str], kinds: list[str]) -> tuple[list[Any], dict[str, Any]]:
    chosen = draw(st.lists(st.sampled_from(range(len(params))), unique=True, max_size=len(params)))
    kwargs = {params[i]: draw(arg(kinds[i])) for i in chosen}
    if draw(st.booleans()):
        return [], kwargs
    return draw(arguments(kinds, params))


def check_new_object(c: Any) -> None:
    observe(c)
    assert_free(c)


@FUZZ
@given(cls=st.sampled_from(sorted(SINGLE_LOOP)), args=constructor_arguments(SISO_PARAMS, SISO_KINDS))
def test_single_loop_constructors(cls: str, args: tuple[list[Any], dict[str, Any]]) -> None:
    assume(not any(oversized(v) for v in args[0][ORDERS] + [args[1].get("l_y"), args[1].get("l_u")]))
    error = call(SINGLE_LOOP[cls], *args[0], **args[1])
    if error is None:
        check_new_object(SINGLE_LOOP[cls](*args[0], **args[1]))


# Sizes too large for any allocation are refused at once; the sizes in between would really be
# allocated (see `oversized`) and are left out.
SAFE_DIMS = st.one_of(st.integers(0, 4), st.sampled_from([2**41, 2**63, 2**64 - 1]))


@FUZZ
@given(
    cls=st.sampled_from(sorted(MULTI_LOOP)),
    dim=st.one_of(SAFE_DIMS, garbage, hostile_numbers, st.integers(-(2**70), -1), st.just(2**64)),
    args=constructor_arguments(MIMO_PARAMS[1:], MIMO_KINDS[1:]),
)
def test_multi_loop_constructors(cls: str, dim: Any, args: tuple[list[Any], dict[str, Any]]) -> None:
    assume(not any(oversized(v) for v in args[0][ORDERS] + [args[1].get("l_y"), args[1].get("l_u")]))
    error = call(MULTI_LOOP[cls], dim, *args[0], **args[1])
    if error is None:
        c = MULTI_LOOP[cls](dim, *args[0], **args[1])
        check_new_object(c)
    elif isinstance(error, InternalError):
        # Only an allocation that cannot be made may end this way.
        assert "bad_alloc" in str(error) or "length" in str(error), error


# ---------------------------------------------------------------- fuzzing the module functions

TUNING_FUNCTIONS = {
    "pid_to_pfdl": (core.pid_to_pfdl, ["kp", "ti", "td", "ts"]),
    "zn_response_to_pfdl": (core.zn_response_to_pfdl, ["k", "tau", "time_delay", "ts"]),
    "critical_proportional_to_pfdl": (core.critical_proportional_to_pfdl, ["ku", "tu", "ts"]),
}


@FUZZ
@given(fn=st.sampled_from(sorted(TUNING_FUNCTIONS)), data=st.data())
def test_initial_value_functions(fn: str, data: st.DataObject) -> None:
    function, params = TUNING_FUNCTIONS[fn]
    kinds = ["float"] * len(params)
    if data.draw(st.booleans()):
        params, kinds = params + ["order"], kinds + ["unsigned"]
    args, kwargs = data.draw(arguments(kinds, params))
    error = call(function, *args, **kwargs)
    if error is None:
        result = function(*args, **kwargs)
        assert isinstance(result, list) and all(type(x) is float for x in result)
        assert len(result) in (1, 2, 3)


CONTROLLER_FUNCTIONS = {
    "apply_pfdl_initial_guess": (core.apply_pfdl_initial_guess, ["seq"]),
    "ffdl_zn_tuning": (core.ffdl_zn_tuning, ["float"] * 4),
    "apply_ffdl_zn_tuning": (core.apply_ffdl_zn_tuning, ["float"] * 4),
    "ffdl_critical_tuning": (core.ffdl_critical_tuning, ["float"] * 3),
    "apply_ffdl_critical_tuning": (core.apply_ffdl_critical_tuning, ["float"] * 3),
}


@st.composite
def tuning_targets(draw: st.DrawFn) -> tuple[str, Any]:
    """Mostly controllers the functions accept, with orders they support; sometimes not."""
    choice = draw(st.sampled_from(["ffdl", "ffdl", "pfdl", "other"]))
    if choice == "ffdl":
        c = core.FFDLController(l_y=draw(st.integers(0, 3)), l_u=draw(st.integers(1, 2)),
                                initial_phi=draw(st.sampled_from([0.5, 0.0, -1.0])))
        return "FFDL", c
    if choice == "pfdl":
        return "PFDL", core.PFDLController(l_u=draw(st.integers(1, 3)))
    return draw(st.one_of(siso_controllers(), mimo_controllers()))


@FUZZ
@given(fn=st.sampled_from(sorted(CONTROLLER_FUNCTIONS)), target=tuning_targets(), data=st.data())
def test_controller_functions(fn: str, target: tuple[str, Any], data: st.DataObject) -> None:
    function, kinds = CONTROLLER_FUNCTIONS[fn]
    name, c = target
    args, kwargs = data.draw(arguments(kinds))
    controller = data.draw(st.one_of(st.just(c), st.just(c), garbage), label="controller")
    before = observe(c)
    Target.obj = c
    try:
        error = call(function, controller, *args, **kwargs)
    finally:
        Target.obj = None
    if error is not None:
        check_failure(error)
        assert observe(c) == before, (fn, args, kwargs, error)
    assert_free(c)


@FUZZ
@given(
    read=arg("bool"),
    path=st.one_of(
        st.none(),
        st.text(alphabet=st.characters(blacklist_characters="/", blacklist_categories=["Cs"]), max_size=8),
        st.sampled_from(["\ud800", "a\x00b", "", ".", "config.yaml"]),
        garbage,
        numbers,
    ),
    by_keyword=st.booleans(),
)
def test_load_config_from_yaml(tmp_path_factory: Any, read: Any, path: Any, by_keyword: bool) -> None:
    # Relative names resolve inside an empty directory of our own.
    here = os.getcwd()
    os.chdir(tmp_path_factory.getbasetemp())
    try:
        error = call(core.load_config_from_yaml, read, path=path) if by_keyword else call(core.load_config_from_yaml, read, path)
    finally:
        os.chdir(here)
    if error is None:
        return
    assert isinstance(error, (TypeError, ValueError, HookError)), repr(error)


# ---------------------------------------------------------------- random valid operation sequences


@dataclass
class Ops:
    """Builds random valid operations for one controller class."""

    name: str
    dim: int = 0
    l_y: int = 0
    l_u: int = 1
    log: list[str] = field(default_factory=list)

    @property
    def estimate_length(self) -> int:
        if self.name == "CFDL":
            return 1
        return self.l_u if self.name == "PFDL" else self.l_y + self.l_u


finite = st.floats(-10.0, 10.0)


@st.composite
def siso_operation(draw: st.DrawFn, ops: Ops) -> tuple[str, tuple[Any, ...]]:
    n = ops.estimate_length
    estimate = st.lists(st.floats(-3, 3), min_size=n, max_size=n)
    choices: list[tuple[str, st.SearchStrategy[tuple[Any, ...]]]] = [
        ("update", st.tuples(finite, finite)),
        ("update", st.tuples(floats_any, floats_any)),
        ("reset", st.just(())),
        ("set_phi_hat", st.tuples(estimate)),
        ("set_initial_phi", st.tuples(st.floats(-3, 3) if ops.name == "CFDL" else estimate)),
        ("pickle", st.just(())),
        ("deepcopy", st.just(())),
        ("setstate_own", st.just(())),
    ]
    choices += [(s, st.tuples(floats_any)) for s, k in SETTER_KINDS.items() if k == "float"]
    choices += [(s, st.tuples(st.one_of(st.none(), finite))) for s, k in SETTER_KINDS.items() if k == "optfloat"]
    if ops.name != "CFDL":
        choices.append(("update_logged", st.tuples(finite, finite)))
    if ops.name == "FFDL":
        choices.append(("set_rho_vector", st.tuples(estimate)))
        choices.append(("apply_ffdl_zn_tuning", st.tuples(*[st.floats(0.1, 5)] * 4)))
    if ops.name == "PFDL":
        choices.append(("apply_pfdl_initial_guess", st.tuples(estimate)))
    method, args = draw(st.sampled_from(choices))
    return method, draw(args)


def same_state(a: Any, b: Any) -> bool:
    return repr(a.__getstate__()) == repr(b.__getstate__()) and repr(a) == repr(b)


def apply_siso(c: Any, method: str, args: tuple[Any, ...]) -> Any:
    """Applies one valid operation; returns the controller to carry on with."""
    if method in ("pickle", "deepcopy"):
        try:
            d = pickle.loads(pickle.dumps(c)) if method == "pickle" else copy.deepcopy(c)
        except ValueError:
            # Setters store values the constructor refuses; such an object pickles but does not load.
            with pytest.raises(ValueError):
                type(c)(*c.__getnewargs__())
            return c
        assert same_state(c, d)
        return d
    if method == "setstate_own":
        c.__setstate__(c.__getstate__())
        return c
    if method.startswith("apply_"):
        try:
            getattr(core, method)(c, *args)
        except ValueError as e:
            assert str(e) in ("整定不支持当前伪阶数", "整定参数非法")
        return c
    getattr(c, method)(*args)
    return c


@FUZZ
@given(data=st.data(), name=st.sampled_from(sorted(SINGLE_LOOP)))
def test_single_loop_random_valid_operations_keep_stepping(data: st.DataObject, name: str) -> None:
    ops = Ops(name)
    if name == "PFDL":
        ops.l_u = data.draw(st.integers(1, 3))
    elif name == "FFDL":
        ops.l_y, ops.l_u = data.draw(st.integers(0, 2)), data.draw(st.integers(1, 2))
    kwargs = {} if name == "CFDL" else {"l_y": ops.l_y, "l_u": ops.l_u}
    c = SINGLE_LOOP[name](**kwargs)
    for method, args in data.draw(st.lists(siso_operation(ops), max_size=25)):
        c = apply_siso(c, method, args)
        step = c.update(1.0, 2.0)
        assert isinstance(step, (float, tuple))
        assert len(c.get_phi()) == ops.estimate_length


@st.composite
def mimo_operation(draw: st.DrawFn, ops: Ops) -> tuple[str, tuple[Any, ...]]:
    vec = st.lists(finite, min_size=ops.dim, max_size=ops.dim)
    matrix = st.lists(st.lists(st.floats(-3, 3), min_size=ops.dim, max_size=ops.dim), min_size=ops.dim, max_size=ops.dim)
    layers = {"MimoCFDL": 1, "MimoPFDL": ops.l_u, "MimoFFDL": ops.l_y + ops.l_u}[ops.name]
    choices: list[tuple[str, st.SearchStrategy[tuple[Any, ...]]]] = [
        ("update", st.tuples(vec, vec)),
        ("reset", st.just(())),
        ("set_phi_hat", st.tuples(st.lists(matrix, min_size=layers, max_size=layers))),
    ]
    choices += [(s, st.tuples(floats_any)) for s in MIMO_SETTERS]
    method, args = draw(st.sampled_from(choices))
    return method, draw(args)


@FUZZ
@given(data=st.data(), name=st.sampled_from(sorted(MULTI_LOOP)))
def test_multi_loop_random_valid_operations_keep_stepping(data: st.DataObject, name: str) -> None:
    ops = Ops(name, dim=data.draw(st.integers(0, 3)))
    if name == "MimoPFDL":
        ops.l_u = data.draw(st.integers(1, 3))
    elif name == "MimoFFDL":
        ops.l_y, ops.l_u = data.draw(st.integers(0, 2)), data.draw(st.integers(1, 2))
    kwargs = {} if name == "MimoCFDL" else {"l_y": ops.l_y, "l_u": ops.l_u}
    c = MULTI_LOOP[name](ops.dim, **kwargs)
    for method, args in data.draw(st.lists(mimo_operation(ops), max_size=25)):
        getattr(c, method)(*args)
        u = c.update([1.0] * ops.dim, [2.0] * ops.dim)
        assert len(u) == ops.dim


# ---------------------------------------------------------------- the hostile objects, one by one
# Deterministic cases for each kind of hostile object, so a regression names its cause.


def test_a_raising_float_hook_reaches_the_caller_with_the_note() -> None:
    c = core.PFDLController()
    before = observe(c)
    with pytest.raises(HookError) as info:
        c.update(HostileNumber("raise"), 1.0)
    assert info.value.__notes__ == ["while processing 'y'"]
    assert observe(c) == before


@pytest.mark.parametrize("mode, inner", [("reenter_swallow", None), ("reenter_raise", "Already mutably borrowed")])
@pytest.mark.parametrize("name", sorted(SINGLE_LOOP) + sorted(MULTI_LOOP))
def test_a_hook_that_reenters_meets_the_access_error(name: str, mode: str, inner: str | None) -> None:
    c = default_instance(CONTROLLERS[name])
    Target.obj, Target.inner_errors = c, []
    try:
        if inner is None:
            c.set_eta(HostileNumber(mode, 0.5))
            assert Target.inner_errors == ["Already mutably borrowed"]
        else:
            with pytest.raises(RuntimeError, match=inner):
                c.set_eta(HostileNumber(mode, 0.5))
    finally:
        Target.obj = None
    assert_free(c)


def test_a_sequence_that_lies_about_its_length_is_read_by_iteration() -> None:
    c = core.FFDLController()
    c.set_rho_vector(LyingSequence((1.0, 0.5, 0.25), claimed_len=2**62, fail_at=None))
    assert c.__getstate__()["rho_vector"] == [1.0, 0.5, 0.25]
    before = observe(c)
    with pytest.raises(HookError):
        c.set_rho_vector(LyingSequence((1.0, 0.5, 0.25), claimed_len=1, fail_at=2))
    assert observe(c) == before


@pytest.mark.parametrize("mode, raised", [("raise", HookError), ("reenter", None)])
def test_a_state_key_whose_comparison_misbehaves(mode: str, raised: type[BaseException] | None) -> None:
    c = core.CFDLController()
    c.update(1.0, 2.0)
    state = c.__getstate__()
    hostile = StateDict({(HostileKey(k, mode) if k == "mu" else k): v for k, v in state.items()})
    before = observe(c)
    Target.obj, Target.inner_errors = c, []
    try:
        if raised is not None:
            with pytest.raises(raised):
                c.__setstate__(hostile)
            assert observe(c) == before
        else:
            c.__setstate__(hostile)
            assert set(Target.inner_errors) == {"Already mutably borrowed"}
    finally:
        Target.obj = None
    assert_free(c)


def test_a_missing_state_key_raises_key_error_and_changes_nothing() -> None:
    for cls in SINGLE_LOOP.values():
        c = cls()
        state = c.__getstate__()
        for key in state:
            before = observe(c)
            with pytest.raises(KeyError):
                c.__setstate__({k: v for k, v in state.items() if k != key})
            assert observe(c) == before


@pytest.mark.parametrize(
    "make",
    [
        lambda: core.FFDLController(l_y=2**64 - 1, l_u=1),
        lambda: core.FFDLController(l_y=1, l_u=2**64 - 1),
        lambda: core.FFDLController(l_y=2**63, l_u=2**63),
        lambda: core.PFDLController(l_u=2**64 - 1),
    ],
)
def test_orders_whose_lengths_cannot_be_counted_are_refused(make: Any) -> None:
    # Such orders would wrap their history lengths around to a controller that can never step.
    with pytest.raises(ValueError, match=f"^{ORDER_MISMATCH}$"):
        make()


@pytest.mark.parametrize(
    "make",
    [lambda: core.PFDLController(l_u=2**62), lambda: core.MimoCfdlController(2**41)],
)
def test_sizes_beyond_memory_raise_memory_error(make: Any) -> None:
    with pytest.raises(MemoryError):
        make()
