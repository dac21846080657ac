"""Leak checks: every method and every error path, called many thousands of times.

For each call the test checks three things after a warm-up: the reference counts of the
controller, its type and every argument are back where they were (a reference leaked per call
would add one per call); memory traced by tracemalloc does not grow (a Python object leaked
per call would add at least its size per call); and the process's resident memory does not
grow (a C++ allocation leaked per call would add at least one heap chunk per call).

These runs are slow-ish and are skipped where OVIK_SKIP_SLOW=1 (the sanitizer run, whose
allocator quarantines freed memory and so makes resident memory grow by design).
"""

from __future__ import annotations

import copy
import ctypes
import gc
import os
import pickle
import sys
import tracemalloc
from dataclasses import dataclass, field
from typing import Any, Callable

import pytest

from support import CONTROLLERS, MULTI_LOOP, SINGLE_LOOP, InternalError, methods, setter_kinds

from ovik import _ovik_core as core

pytestmark = pytest.mark.skipif(os.environ.get("OVIK_SKIP_SLOW") == "1", reason="slow: leak checks")

CALLS = 1000  # per kind of call, under tracemalloc
BATCHES = 3  # of CALLS calls each; a case fails only if every batch grew
RSS_ROUNDS = 300  # rounds over every kind of call, for resident memory
PAGE = os.sysconf("SC_PAGE_SIZE")


class Hook:
    """A float whose conversion runs Python code that re-enters the controller."""

    def __init__(self, controller: Any, swallow: bool) -> None:
        self.controller = controller
        self.swallow = swallow

    def __float__(self) -> float:
        try:
            self.controller.get_phi()
        except RuntimeError:
            if not self.swallow:
                raise
        return 0.5


class Raising:
    def __float__(self) -> float:
        raise ArithmeticError("hook")


@dataclass
class Case:
    label: str
    fn: Callable[..., Any]
    args: tuple[Any, ...] = ()
    kwargs: dict[str, Any] = field(default_factory=dict)
    raises: type[BaseException] | tuple[type[BaseException], ...] | None = None

    def __call__(self) -> None:
        if self.raises is None:
            self.fn(*self.args, **self.kwargs)
            return
        try:
            self.fn(*self.args, **self.kwargs)
        except self.raises:
            return
        raise AssertionError(f"{self.label}: expected {self.raises}")

    def watched(self) -> list[Any]:
        """Objects whose reference counts must not move."""
        owner = getattr(self.fn, "__self__", None)
        objects = [o for o in (owner, type(owner) if owner is not None else None) if o is not None]
        objects += list(self.args) + list(self.kwargs.values())
        return [o for o in objects if o is not None and not isinstance(o, (bool, int)) and o is not core]



def single_loop_cases(name: str, cls: type) -> list[Case]:
    c = cls() if name != "FFDL" else cls(l_y=1, l_u=1)
    n = len(c.get_phi())
    estimate = [0.4] * n
    state = c.__getstate__()
    cases = [
        Case("new", cls),
        Case("new kwargs", cls, kwargs={"eta": 0.5, "u_min": -1.0, "u_max": 1.0}),
        Case("new invalid", cls, kwargs={"eta": 3.0}, raises=ValueError),
        Case("new form", cls, kwargs={"l_u": 0}, raises=ValueError),
        Case("new type", cls, kwargs={"eta": "a"}, raises=TypeError),
        Case("new overflow", cls, kwargs={"l_y": -1}, raises=OverflowError),
        Case("new too many", cls, args=tuple(range(12)), raises=TypeError),
        Case("new keyword", cls, kwargs={"nope": 1}, raises=TypeError),
        Case("new twice", cls, args=(1.0,), kwargs={"eta": 1.0}, raises=TypeError),
        Case("update", c.update, (1.0, 2.0)),
        Case("update missing", c.update, (1.0,), raises=TypeError),
        Case("update type", c.update, (1.0, "x"), raises=TypeError),
        Case("update hook raises", c.update, (Raising(), 1.0), raises=ArithmeticError),
        Case("update reentrant swallowed", c.update, (Hook(c, True), 1.0)),
        Case("update reentrant", c.update, (Hook(c, False), 1.0), raises=RuntimeError),
        Case("reset", c.reset),
        Case("get_phi", c.get_phi),
        Case("repr", c.__repr__),
        Case("set_phi_hat", c.set_phi_hat, (estimate,)),
        Case("set_phi_hat str", c.set_phi_hat, ("ab",), raises=TypeError),
        Case("set_phi_hat item", c.set_phi_hat, ([1.0, "x"],), raises=TypeError),
        Case("set_phi_hat not a sequence", c.set_phi_hat, (None,), raises=TypeError),
        Case("getnewargs", c.__getnewargs__),
        Case("getstate", c.__getstate__),
        Case("setstate", c.__setstate__, (state,)),
        Case("setstate not dict", c.__setstate__, ([],), raises=TypeError),
        Case("setstate missing", c.__setstate__, ({k: v for k, v in state.items() if k != "phi_hat"},), raises=KeyError),
        Case("setstate value", c.__setstate__, ({**state, "eta": "x"},), raises=TypeError),
        Case("setstate order", c.__setstate__, ({**state, "l_u": -1},), raises=OverflowError),
        Case("pickle", lambda: pickle.loads(pickle.dumps(c))),
        Case("deepcopy", lambda: copy.deepcopy(c)),
    ]
    for setter, kind in setter_kinds(cls).items():
        if setter == "set_initial_phi":
            continue  # its argument differs by form: below
        if kind == "float":
            cases += [Case(setter, getattr(c, setter), (state[setter[4:]],)), Case(setter + " type", getattr(c, setter), ("x",), raises=TypeError)]
        else:
            cases += [Case(setter, getattr(c, setter), (None,)), Case(setter + " type", getattr(c, setter), ([],), raises=TypeError)]
    if name == "CFDL":
        cases += [
            Case("set_phi_hat length", c.set_phi_hat, ([1.0, 2.0],), raises=ValueError),
            Case("set_initial_phi", c.set_initial_phi, (0.5,)),
        ]
    else:
        cases += [
            Case("update_logged", c.update_logged, (1.0, 2.0)),
            Case("update_logged type", c.update_logged, (None, 2.0), raises=TypeError),
            Case("set_initial_phi", c.set_initial_phi, ([0.5] * n,)),
            Case("set_initial_phi empty", c.set_initial_phi, ([],), raises=ValueError),
            Case("setstate length", c.__setstate__, ({**state, "u_hist": state["u_hist"] * 2},), raises=ValueError),
        ]
    if name == "FFDL":
        broken = core.FFDLController()
        broken.set_phi_hat([0.5])
        cases += [
            Case("set_rho_vector", c.set_rho_vector, ([0.5] * n,)),
            Case("set_rho_vector type", c.set_rho_vector, (1.0,), raises=TypeError),
            Case("step over a short estimate", broken.update, (1.0, 2.0), raises=InternalError),
            Case("ffdl_zn_tuning", core.ffdl_zn_tuning, (c, 1.0, 2.0, 1.0, 0.5)),
            Case("ffdl_zn_tuning order", core.ffdl_zn_tuning, (broken, 1.0, 2.0, 1.0, 0.5), raises=ValueError),
            Case("ffdl_zn_tuning class", core.ffdl_zn_tuning, (1.0, 1.0, 2.0, 1.0, 0.5), raises=TypeError),
            Case("apply_ffdl_zn_tuning", core.apply_ffdl_zn_tuning, (c, 1.0, 2.0, 1.0, 0.5)),
            Case("apply_ffdl_zn_tuning invalid", core.apply_ffdl_zn_tuning, (c, -1.0, 2.0, 1.0, 0.5), raises=ValueError),
            Case("ffdl_critical_tuning", core.ffdl_critical_tuning, (c, 2.0, 1.0, 0.5)),
            Case("apply_ffdl_critical_tuning", core.apply_ffdl_critical_tuning, (c, 2.0, 1.0, 0.5)),
            Case("apply_ffdl_critical_tuning type", core.apply_ffdl_critical_tuning, (c, "x", 1.0, 0.5), raises=TypeError),
        ]
    if name == "PFDL":
        cases += [
            Case("apply_pfdl_initial_guess", core.apply_pfdl_initial_guess, (c, estimate)),
            Case("apply_pfdl_initial_guess length", core.apply_pfdl_initial_guess, (c, [0.3]), raises=ValueError),
            Case("apply_pfdl_initial_guess class", core.apply_pfdl_initial_guess, (core.CFDLController(), [0.3]), raises=TypeError),
            Case("setstate orders", c.__setstate__, ({**state, "l_y": 1},), raises=ValueError),
        ]
    return [Case(f"{name} {k.label}", k.fn, k.args, k.kwargs, k.raises) for k in cases]


def multi_loop_cases(name: str, cls: type) -> list[Case]:
    c = cls(2)
    layers = c.get_phi()
    cases = [
        Case("new", cls, (2,)),
        Case("new invalid", cls, (2,), {"eta": 5.0}, raises=ValueError),
        Case("new type", cls, ("2",), raises=TypeError),
        Case("new missing", cls, raises=TypeError),
        Case("update", c.update, ([0.1, 0.2], [1.0, -1.0])),
        Case("update length", c.update, ([0.1], [1.0, -1.0]), raises=ValueError),
        Case("update str", c.update, ("ab", [1.0, -1.0]), raises=TypeError),
        Case("reset", c.reset),
        Case("get_phi", c.get_phi),
        Case("repr", c.__repr__),
        Case("dim", lambda: c.dim),
        Case("set_phi_hat", c.set_phi_hat, (layers,)),
        Case("set_phi_hat layers", c.set_phi_hat, (layers + layers,), raises=ValueError),
        Case("set_phi_hat rows", c.set_phi_hat, ([[[1.0, 0.0]]] * len(layers),), raises=ValueError),
        Case("set_phi_hat columns", c.set_phi_hat, ([[[1.0, 0.0], [0.0]]] * len(layers),), raises=ValueError),
        Case("set_phi_hat item", c.set_phi_hat, ([[[1.0, "x"], [0.0, 1.0]]],), raises=TypeError),
        Case("update reentrant", c.set_eta, (Hook(c, False),), raises=RuntimeError),
    ]
    for setter in setter_kinds(cls):
        cases += [Case(setter, getattr(c, setter), (0.5,)), Case(setter + " type", getattr(c, setter), (None,), raises=TypeError)]
    return [Case(f"{name} {k.label}", k.fn, k.args, k.kwargs, k.raises) for k in cases]


def function_cases(yaml_path: str) -> list[Case]:
    return [
        Case("pid_to_pfdl", core.pid_to_pfdl, (2.0, 4.0, 1.0, 0.5)),
        Case("pid_to_pfdl order", core.pid_to_pfdl, (2.0, 4.0, 1.0, 0.5), {"order": 4}, raises=ValueError),
        Case("pid_to_pfdl invalid", core.pid_to_pfdl, (2.0, 0.0, 1.0, 0.5), raises=ValueError),
        Case("pid_to_pfdl none order", core.pid_to_pfdl, (2.0, 4.0, 1.0, 0.5, None), raises=TypeError),
        Case("zn_response_to_pfdl", core.zn_response_to_pfdl, (1.2, 1.0, 1.0, 0.5), {"order": 2}),
        Case("zn_response_to_pfdl keyword", core.zn_response_to_pfdl, (1.2,), {"tau": 1.0, "k": 1.0}, raises=TypeError),
        Case("critical_proportional_to_pfdl", core.critical_proportional_to_pfdl, (5.0, 2.0, 0.5)),
        Case("critical_proportional_to_pfdl missing", core.critical_proportional_to_pfdl, (), raises=TypeError),
        Case("load_config_from_yaml defaults", core.load_config_from_yaml, (False,)),
        Case("load_config_from_yaml file", core.load_config_from_yaml, (True, yaml_path)),
        Case("load_config_from_yaml missing", core.load_config_from_yaml, (True, yaml_path + ".absent"), raises=ValueError),
        Case("load_config_from_yaml read type", core.load_config_from_yaml, (1,), raises=TypeError),
        Case("load_config_from_yaml path type", core.load_config_from_yaml, (False, b"x"), raises=TypeError),
    ]


def all_cases(yaml_path: str) -> list[Case]:
    found = [c for name, cls in SINGLE_LOOP.items() for c in single_loop_cases(name, cls)]
    found += [c for name, cls in MULTI_LOOP.items() for c in multi_loop_cases(name, cls)]
    return found + function_cases(yaml_path)


def test_every_method_and_function_is_driven(cases: list[Case]) -> None:
    driven = {(getattr(getattr(k.fn, "__self__", None), "__class__", None), k.fn.__name__) for k in cases}
    expected = {(cls, method) for cls in CONTROLLERS.values() for method in methods(cls)}
    expected |= {(type(core), name) for name in core.__all__ if not isinstance(getattr(core, name), type)}
    assert expected - driven == set()


@pytest.fixture(scope="module")
def cases(tmp_path_factory: pytest.TempPathFactory) -> list[Case]:
    yaml_path = tmp_path_factory.mktemp("leaks") / "config.yaml"
    yaml_path.write_text("eta: 0.5\nlambda_: 0.1\nL_u: 1\n")
    return all_cases(str(yaml_path))


def rss_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


class Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


def heap_bytes_function() -> Callable[[], int] | None:
    """Bytes the C heap has handed out and not had back (glibc), or None elsewhere."""
    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (OSError, AttributeError):
        return None
    mallinfo2.restype = Mallinfo2

    def heap_bytes() -> int:
        info = mallinfo2()
        return int(info.uordblks + info.hblkhd)

    return heap_bytes


def grown_over_calls(case: Case, meter: Callable[[], int]) -> int:
    start = meter()
    for _ in range(CALLS):
        case()
    gc.collect()
    return meter() - start


def measure(cases: list[Case], meter: Callable[[], int], bound_per_call: int, what: str) -> list[str]:
    """Calls each case CALLS times after a warm-up; reports those whose meter or counts moved."""
    failures = []
    for case in cases:
        for _ in range(200):
            case()
        gc.collect()
        watched = case.watched()
        counts = [sys.getrefcount(o) for o in watched]
        # A leak grows in every batch. A free list or cache that fills once grows in one batch
        # (about 4 kB under tracemalloc, now and then even in two batches running), then stays.
        for _ in range(BATCHES):
            grown = grown_over_calls(case, meter)
            if grown <= CALLS * bound_per_call:
                break
        else:
            failures.append(f"{case.label}: {what} grew by {grown} bytes over {CALLS} calls")
        after = [sys.getrefcount(o) for o in watched]
        if after != counts:
            moved = [(type(o).__name__, a, b) for o, a, b in zip(watched, counts, after) if a != b]
            failures.append(f"{case.label}: reference counts moved (type, before, after): {moved}")
    return failures


def test_reference_counts_and_traced_memory_stay_flat(cases: list[Case]) -> None:
    tracemalloc.start()
    try:
        # A Python object is at least 16 bytes: one leaked per call adds four times the bound.
        failures = measure(cases, lambda: tracemalloc.get_traced_memory()[0], 4, "traced memory")
    finally:
        tracemalloc.stop()
    assert not failures, "\n".join(failures)


def test_c_heap_stays_flat(cases: list[Case]) -> None:
    heap_bytes = heap_bytes_function()
    if heap_bytes is None:
        pytest.skip("the C library reports no heap statistics")
    # A heap chunk is at least 32 bytes: one leaked per call adds four times the bound.
    failures = measure(cases, heap_bytes, 8, "the C heap")
    assert not failures, "\n".join(failures)


def test_resident_memory_stays_flat(cases: list[Case]) -> None:
    def workload(rounds: int) -> None:
        for _ in range(rounds):
            for case in cases:
                case()

    workload(20)
    gc.collect()
    before = rss_bytes()
    workload(RSS_ROUNDS)
    gc.collect()
    grown = rss_bytes() - before
    calls = RSS_ROUNDS * len(cases)
    # One leaked heap chunk (32 bytes or more) per call would add more than three times this.
    assert grown < calls * 10, f"resident memory grew by {grown} bytes over {calls} calls"


# ---------------------------------------------------------------- the checks themselves

_kept: list[Any] = []
_libc = ctypes.CDLL(None)
_libc.malloc.restype = ctypes.c_void_p
_libc.malloc.argtypes = [ctypes.c_size_t]
_reference_kept = core.CFDLController()


def _leak_python_object() -> None:
    _kept.append(float(len(_kept)) + 0.5)


def _leak_heap_chunk() -> None:
    _libc.malloc(24)


def _leak_reference() -> None:
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(_reference_kept))


@pytest.mark.parametrize(
    "leak, meter, bound, what",
    [
        (_leak_python_object, "traced", 4, "traced memory"),
        (_leak_heap_chunk, "heap", 8, "the C heap"),
        (_leak_reference, "traced", 4, "reference counts"),
    ],
)
def test_the_checks_see_one_leak_per_call(leak: Callable[[], None], meter: str, bound: int, what: str) -> None:
    """The bounds above are tight enough: a single leaked object, chunk or reference per call fails them."""
    case = Case("leak", leak)
    case.watched = lambda: [_reference_kept]  # type: ignore[method-assign]
    if meter == "traced":
        tracemalloc.start()
        try:
            failures = measure([case], lambda: tracemalloc.get_traced_memory()[0], bound, what)
        finally:
            tracemalloc.stop()
    else:
        heap_bytes = heap_bytes_function()
        if heap_bytes is None:
            pytest.skip("the C library reports no heap statistics")
        failures = measure([case], heap_bytes, bound, what)
    assert any(what in f for f in failures), failures
