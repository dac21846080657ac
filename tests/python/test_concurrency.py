"""Several Python threads on one controller, and on different controllers.

Every call holds the interpreter lock, but the interpreter switches threads while a call runs
Python code on the module's behalf. Here every float argument's conversion hook sleeps for
zero seconds, which hands the interpreter lock to another thread while the call holds the
controller's access; a very short switch interval makes the other threads run often.

A call that meets a conflicting access must raise the documented RuntimeError at once, and no
thread may ever see a state that no sequence of whole calls could have produced.
"""

from __future__ import annotations

import pickle
import sys
import threading
import time
from typing import Any, Callable, Iterator

import pytest
from support import ACCESS_MESSAGES, CONTROLLERS, MULTI_LOOP, SINGLE_LOOP, InternalError, default_instance

from ovik import _ovik_core as core

ROUNDS = 250


class Yielding:
    """A number whose conversion lets other threads run in the middle of the call."""

    def __init__(self, value: float) -> None:
        self.value = value

    def __float__(self) -> float:
        time.sleep(0)
        return self.value


@pytest.fixture(autouse=True)
def fast_switching() -> Iterator[None]:
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(previous)


def step_arguments(name: str, hooked: bool) -> tuple[Any, Any]:
    wrap: Callable[[float], Any] = Yielding if hooked else float
    if name in SINGLE_LOOP:
        return wrap(1.0), wrap(2.0)
    return [wrap(1.0), wrap(1.5)], [wrap(2.0), wrap(2.0)]


def snapshot(c: Any) -> str:
    """Everything a caller can read of the controller, as one text."""
    if isinstance(c, tuple(SINGLE_LOOP.values())):
        return repr(c.__getstate__())
    return repr(c.get_phi())


def run_threads(workers: list[Callable[[], None]]) -> list[BaseException]:
    """Runs the workers together; returns what they raised that they did not handle."""
    errors: list[BaseException] = []
    start = threading.Barrier(len(workers))

    def body(work: Callable[[], None]) -> None:
        start.wait()
        try:
            work()
        except BaseException as e:  # noqa: BLE001 - reported to the test
            errors.append(e)

    threads = [threading.Thread(target=body, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert not any(t.is_alive() for t in threads), "a thread hung"
    return errors


class Tally:
    """Counts successes and access conflicts across threads."""

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.steps = 0
        self.conflicts = 0
        self.seen: list[str] = []

    def conflict(self, e: RuntimeError) -> None:
        assert str(e) in ACCESS_MESSAGES, repr(e)
        with self.lock:
            self.conflicts += 1

    def attempt(self, call: Callable[[], Any]) -> Any:
        try:
            return call()
        except RuntimeError as e:
            self.conflict(e)
            return None
        finally:
            # Let the others in between calls too, or a thread whose calls always yield
            # inside can lock the rest out for good.
            time.sleep(0)


@pytest.mark.parametrize("name", sorted(SINGLE_LOOP) + sorted(MULTI_LOOP))
def test_one_controller_shared_by_threads(name: str) -> None:
    c = default_instance(CONTROLLERS[name])
    tally = Tally()
    y, yd = step_arguments(name, hooked=True)

    def stepper() -> None:
        for _ in range(ROUNDS):
            if tally.attempt(lambda: c.update(y, yd)) is not None:
                with tally.lock:
                    tally.steps += 1

    def setter() -> None:
        # Writes the values the controller already has: conflicts, but no change of state.
        for _ in range(ROUNDS):
            tally.attempt(lambda: c.set_eta(Yielding(1.0)))
            tally.attempt(lambda: c.set_mu(Yielding(1.0)))

    def reader() -> None:
        for _ in range(ROUNDS):
            seen = tally.attempt(lambda: snapshot(c))
            if seen is not None:
                tally.seen.append(seen)
            tally.attempt(lambda: repr(c))
            if name in SINGLE_LOOP:
                copied = tally.attempt(lambda: pickle.loads(pickle.dumps(c)))
                if copied is not None:
                    tally.seen.append(snapshot(copied))

    errors = run_threads([stepper, stepper, setter, reader, reader])
    assert not errors, errors
    assert tally.conflicts > 0, "the threads never met: the test proved nothing"
    assert tally.steps > 0

    # Whatever the interleaving, the controller took `steps` whole steps of the same input.
    reference = default_instance(CONTROLLERS[name])
    plain = step_arguments(name, hooked=False)
    states = {snapshot(reference)}
    for _ in range(tally.steps):
        reference.update(*plain)
        states.add(snapshot(reference))
    assert snapshot(c) == snapshot(reference)
    assert repr(c) == repr(reference)
    torn = [s for s in tally.seen if s not in states]
    assert not torn, f"states no sequence of whole steps produces: {torn[:3]}"
    c.update(*plain)  # and it still steps


def single_loop_script(c: Any, seed: int) -> list[str]:
    """A fixed sequence of calls whose results depend only on the controller's own history."""
    out = []
    for k in range(60):
        v = ((seed * 7 + k * 13) % 17) / 8.0 - 1.0
        out.append(repr(c.update(Yielding(v), Yielding(1.0))))
        if k % 7 == 0:
            c.set_eta(Yielding(0.5 + v / 4))
        if k % 11 == 0:
            c.set_phi_hat(c.get_phi())
        if k % 13 == 0:
            c.__setstate__(pickle.loads(pickle.dumps(c)).__getstate__())
        if k % 29 == 0:
            c.reset()
        out.append(snapshot(c))
    return out


def multi_loop_script(c: Any, seed: int) -> list[str]:
    out = []
    for k in range(60):
        v = ((seed * 5 + k * 3) % 11) / 4.0 - 1.0
        out.append(repr(c.update([Yielding(v), Yielding(-v)], [Yielding(1.0), Yielding(0.5)])))
        if k % 7 == 0:
            c.set_rho(Yielding(0.25 + abs(v) / 8))
        if k % 11 == 0:
            c.set_phi_hat(c.get_phi())
        if k % 29 == 0:
            c.reset()
        out.append(snapshot(c))
    return out


def test_different_controllers_in_different_threads_do_not_interfere() -> None:
    names = sorted(SINGLE_LOOP) + sorted(MULTI_LOOP)
    jobs = [(name, seed) for name in names for seed in (1, 2)]

    def script(name: str, seed: int) -> list[str]:
        c = default_instance(CONTROLLERS[name])
        return single_loop_script(c, seed) if name in SINGLE_LOOP else multi_loop_script(c, seed)

    expected = {job: script(*job) for job in jobs}
    got: dict[tuple[str, int], list[str]] = {}

    def worker(job: tuple[str, int]) -> Callable[[], None]:
        def work() -> None:
            got[job] = script(*job)

        return work

    errors = run_threads([worker(job) for job in jobs])
    assert not errors, errors
    assert got == expected


def test_module_functions_meet_a_busy_controller_with_the_internal_error() -> None:
    c = core.FFDLController(l_y=1, l_u=1, lambda_=0.25, initial_phi=1.0)
    tally = Tally()
    internal: list[str] = []
    results: list[list[float]] = []

    def stepper() -> None:
        for _ in range(ROUNDS):
            tally.attempt(lambda: c.update(Yielding(0.0), Yielding(0.0)))

    def tuner(fn: Callable[..., Any]) -> Callable[[], None]:
        def work() -> None:
            for _ in range(ROUNDS):
                try:
                    result = fn(c, 1.0, 2.0, 1.0, 0.5)
                except InternalError as e:
                    internal.append(str(e))
                else:
                    if result is not None:
                        results.append(result)
                time.sleep(0)

        return work

    errors = run_threads([stepper, tuner(core.ffdl_zn_tuning), tuner(core.apply_ffdl_zn_tuning)])
    assert not errors, errors
    assert internal, "the functions never met the busy controller: the test proved nothing"
    assert set(internal) <= ACCESS_MESSAGES, set(internal)
    # A zero input keeps the estimate where it started, so every factor is the same.
    assert results and all(r == [2.25, 0.375] for r in results), results[:3]
    assert c.__getstate__()["rho_vector"] == [2.25, 0.375]
    c.update(1.0, 2.0)
