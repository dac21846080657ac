"""The runner against a plant in memory: a square two-loop controller, where a NaN on one loop
holds both and leaves the estimate finite (fed to the controller it would make every later input
NaN), a controller that gives no finite MV, an outage where MV cannot be read back, and what the
runner says on a terminal."""

import io
import math
import os
import stat
import threading

import pytest

import ovik
from run_support import consecutive, read_log
from ovik.run import Points, Reading, RunConfig, Safeguards, Sample, TransportError, run
from ovik.run.controller import from_parameters
from ovik.run.events import Events

# Two coupled first-order loops; PV of loop 0 is NaN for reads 30 to 34.
A, B = 0.8, [[0.2, 0.05], [0.05, 0.2]]


class TwoLoops:
    """A plant in memory behind the transport interface: the runner's own logic alone."""

    def __init__(self, dim=2):
        self.y, self.reads = [0.0] * dim, 0

    async def connect(self):
        pass

    async def read(self):
        self.reads += 1
        pv = [math.nan if 30 <= self.reads < 35 and i == 0 else y for i, y in enumerate(self.y)]
        return Reading(pv=tuple(Sample(v) for v in pv), sp=(), mv=tuple(Sample(0.0) for _ in pv), mode=None)

    async def write(self, mv, alarm):
        self.y = [A * y + sum(b * u for b, u in zip(row, mv)) for y, row in zip(self.y, B)]

    async def close(self):
        pass


def test_a_controller_without_a_finite_mv_is_held_then_replaced_by_the_safe_mv(tmp_path):
    controller = ovik.PFDLController()
    controller.set_phi_hat([math.nan, math.nan])
    summary = run(controller, TwoLoops(dim=1), RunConfig(period=0.01, log=tmp_path / "run.csv", setpoint=(1.0,),
                                                           duration=0.25, safeguards=Safeguards(hold_limit=3, safe_mv=(0.1,))))
    rows = read_log(tmp_path / "run.csv")
    assert summary.bad == 0 and all(row["held"] for row in rows)
    assert [row["safe"] for row in rows[:5]] == [0, 0, 0, 1, 1] and all(row["mv"] == 0.1 for row in rows[3:])


def test_a_nan_on_one_loop_holds_both_and_never_reaches_the_controller(tmp_path, same_bits):
    parameters = ovik.load_config_from_yaml(False)[:5] + (0, 2, 0.2, 0.0, -3.0, 3.0)
    controller, bounds = from_parameters("MimoPfdlController", parameters, dim=2)
    summary = run(controller, TwoLoops(), RunConfig(period=0.01, log=tmp_path / "run.csv", setpoint=(1.0, -0.5),
                                                      duration=1.5, bounds=tuple(bounds)))
    rows = read_log(tmp_path / "run.csv")
    assert consecutive(rows) and summary.bad == 5 and summary.held >= 5
    assert all(math.isfinite(row["mv0"]) and math.isfinite(row["mv1"]) for row in rows)
    assert abs(rows[-1]["pv0"] - 1.0) < 0.05 and abs(rows[-1]["pv1"] + 0.5) < 0.05
    fresh, _ = from_parameters("MimoPfdlController", parameters, dim=2)
    fed = [row for row in rows if not row["held"]]
    assert same_bits([fresh.update([r["pv0"], r["pv1"]], [1.0, -0.5]) for r in fed], [[r["mv0"], r["mv1"]] for r in fed])


class UnreadableMvAndAnOutage(TwoLoops):
    """One loop whose MV point cannot be read back (as on devices that take writes to a register
    they do not let a client read), and whose reads fail from the 40th to the 60th."""

    def __init__(self):
        super().__init__(dim=1)

    async def read(self):
        reading = await super().read()
        if 40 <= self.reads < 60:
            raise TransportError("the server went away")
        return Reading(pv=reading.pv, sp=(), mv=(Sample(math.nan, good=False),), mode=None)


def test_after_an_outage_control_resumes_from_the_last_mv_written_when_mv_cannot_be_read_back(tmp_path):
    summary = run(ovik.PFDLController(rho=0.6, lambda_=0.5, initial_phi=0.1), UnreadableMvAndAnOutage(),
                  RunConfig(period=0.01, log=tmp_path / "run.csv", setpoint=(1.0,), duration=1.0, quiet=True,
                            safeguards=Safeguards(safe_mv=(0.0,), rate_limit=0.05)))
    *rows, stop = read_log(tmp_path / "run.csv")
    lost = [i for i, row in enumerate(rows) if row["lost"]]
    assert len(lost) >= 10 and summary.safe == 1 and stop["safe"]
    assert max(abs(b["mv"] - a["mv"]) for a, b in zip(rows, rows[1:])) <= 0.05 + 1e-12
    assert abs(rows[lost[-1] + 1]["mv"] - rows[lost[0] - 1]["mv"]) <= 0.05 + 1e-12


def _may_use_realtime_scheduling() -> bool:
    """Whether this process may switch a thread to SCHED_FIFO (tried on a thread of its own)."""
    allowed = []

    def probe():
        try:
            os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
            allowed.append(True)
        except PermissionError:
            allowed.append(False)

    thread = threading.Thread(target=probe)
    thread.start()
    thread.join()
    return allowed[0]


class SeesItsScheduling(TwoLoops):
    """Notes the scheduling policy of the thread that runs the loop."""

    def __init__(self):
        super().__init__(dim=1)
        self.policies = set()

    async def read(self):
        self.policies.add(os.sched_getscheduler(0))
        return await super().read()


@pytest.mark.skipif(not _may_use_realtime_scheduling(), reason="this process may not use real-time scheduling")
def test_the_loop_runs_under_realtime_scheduling_and_gives_it_back(tmp_path):
    before = os.sched_getscheduler(0), os.sched_getparam(0)
    transport = SeesItsScheduling()
    run(ovik.PFDLController(), transport,
        RunConfig(period=0.01, log=tmp_path / "run.csv", setpoint=(1.0,), duration=0.1, realtime_priority=10))
    assert transport.policies == {os.SCHED_FIFO}
    assert (os.sched_getscheduler(0), os.sched_getparam(0)) == before


def test_realtime_scheduling_refused_by_the_system_is_an_error_before_anything_runs(tmp_path, monkeypatch):
    def refuse(*args):
        raise PermissionError(1, "Operation not permitted")

    monkeypatch.setattr(os, "sched_setscheduler", refuse)
    with pytest.raises(ValueError) as error:
        run(ovik.PFDLController(), SeesItsScheduling(),
            RunConfig(period=0.01, log=tmp_path / "run.csv", setpoint=(1.0,), duration=0.1, realtime_priority=10))
    assert str(error.value) == ("realtime_priority: this process may not use real-time scheduling "
                                "(it needs CAP_SYS_NICE or an RLIMIT_RTPRIO of at least 10)")
    assert not (tmp_path / "run.csv").exists()


@pytest.mark.parametrize("priority", [0, 100, 1.5, True])
def test_a_realtime_priority_outside_1_to_99_is_refused(tmp_path, priority):
    with pytest.raises(ValueError) as error:
        RunConfig(period=0.01, log=tmp_path / "run.csv", realtime_priority=priority)
    assert str(error.value) == f"realtime_priority must be an integer from 1 to 99, got {priority!r}"


def test_the_log_and_checkpoint_may_be_given_as_text(tmp_path):
    run(ovik.PFDLController(), TwoLoops(dim=1), RunConfig(period=0.01, log=str(tmp_path / "run.csv"), setpoint=(1.0,),
                                                          duration=0.1, checkpoint=str(tmp_path / "state.pkl")))
    assert consecutive(read_log(tmp_path / "run.csv"))
    assert ovik.run.load_checkpoint(tmp_path / "state.pkl").sample == len(read_log(tmp_path / "run.csv"))


@pytest.mark.parametrize(("points", "error", "message"), [
    (dict(pv="ns=2;s=PV", mv=("ns=2;s=MV",)), TypeError,
     "pv must be a tuple of point names, one per loop, got the text 'ns=2;s=PV'"),
    (dict(pv=("ns=2;s=PV",), mv="ns=2;s=MV"), TypeError,
     "mv must be a tuple of point names, one per loop, got the text 'ns=2;s=MV'"),
    (dict(pv=("ns=2;s=PV",), mv=("ns=2;s=MV",), sp="ns=2;s=SP"), TypeError,
     "sp must be a tuple of point names, one per loop, got the text 'ns=2;s=SP'"),
    (dict(pv=(), mv=()), ValueError, "pv: at least one point is needed"),
])
def test_bad_points_are_named(points, error, message):
    with pytest.raises(error) as raised:
        Points(**points)
    assert str(raised.value) == message


def settings(**given):
    return lambda: RunConfig(period=0.01, log="run.csv", **given)


@pytest.mark.parametrize(("make", "error", "message"), [
    (settings(setpoint=1.0), TypeError, "setpoint must be a tuple of setpoints, one per loop, got float"),
    (settings(setpoint=(math.nan,)), ValueError, "setpoint must be finite, got [nan]"),
    (settings(bounds=((1.0, 0.0),)), ValueError, "bounds: loop 1's (1.0, 0.0) must have low < high"),
    (settings(bounds=((math.nan, 1.0),)), ValueError, "bounds: loop 1's (nan, 1.0) must have low < high"),
    (settings(io_timeout=-1.0), ValueError, "io_timeout must be a positive number of seconds, got -1.0"),
    (settings(pv_limits=((2.0, 1.0),)), ValueError, "pv_limits: loop 1's (2.0, 1.0) must have low < high"),
    (settings(pv_limits=(0.0, 1.0)), TypeError, "pv_limits: loop 1's 0.0 is not a (low, high) pair"),
    (lambda: Safeguards(frozen_after=1), ValueError, "frozen_after must be an integer of 2 or more, got 1"),
    (lambda: Safeguards(safe_mv=0.5), TypeError, "safe_mv must be a tuple of MVs, one per loop, got float"),
])
def test_bad_run_settings_are_named(make, error, message):
    with pytest.raises(error) as raised:
        make()
    assert str(raised.value) == message


def test_the_log_and_the_checkpoint_are_readable_by_their_owner_only(tmp_path):
    # The log holds the plant's data as the checkpoint does; neither is for other users of the machine.
    previous = os.umask(0o022)
    try:
        run(ovik.PFDLController(), TwoLoops(dim=1), RunConfig(period=0.01, log=tmp_path / "run.csv", setpoint=(1.0,),
                                                              duration=0.05, checkpoint=tmp_path / "state.pkl"))
    finally:
        os.umask(previous)
    assert [stat.S_IMODE((tmp_path / name).stat().st_mode) for name in ("run.csv", "state.pkl")] == [0o600, 0o600]


def test_a_multi_loop_controller_of_no_loops_is_refused_before_anything_runs(multi_loop_class, tmp_path):
    # It would run, writing nothing and logging only flags, with nothing under control.
    with pytest.raises(ValueError) as error:
        run(multi_loop_class(0), TwoLoops(dim=0), RunConfig(period=0.01, log=tmp_path / "run.csv", duration=0.05))
    assert str(error.value) == f"controller: a {multi_loop_class.__name__} of dim 0 has no loop to control"
    assert not (tmp_path / "run.csv").exists()


class Terminal(io.StringIO):
    def isatty(self):
        return True


def test_on_a_terminal_the_status_line_is_erased_before_each_event_and_at_the_end():
    events, shown = Events(quiet=False, stream=Terminal()), "sample 7 (0.7 s)  PV 0.5  SP 1  MV 0.2  auto"
    events.status(shown)
    events.say(8, 0.8, "connection lost")
    events.close()
    assert events.stream.getvalue() == f"\r\x1b[K{shown}\r\x1b[Ksample 8 (0.800 s): connection lost\n"


def test_quiet_says_nothing(tmp_path, capsys):
    run(ovik.PFDLController(), TwoLoops(dim=1), RunConfig(period=0.01, log=tmp_path / "run.csv", setpoint=(1.0,),
                                                          duration=0.1, quiet=True))
    assert capsys.readouterr().err == ""
