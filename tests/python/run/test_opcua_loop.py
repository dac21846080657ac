"""The loop against a real OPC UA server simulating a plant: control, bad data (a PV out of its
limits or frozen too), the safe MV, an outage at the setpoint, a server restart, writes the server
refuses, a checkpoint that cannot be written and the bumpless switch from manual."""

import errno
import math
import os

import pytest
from run_support import PERIOD, REFUSED, Watch, assert_replays, consecutive, later, new_controller, plant_points

from asyncua import ua

import ovik
from ovik.run import Points, RunConfig, Safeguards, checkpoint, log, run
from ovik.run.opcua import OpcUaTransport, _number_kind


def test_the_loop_reaches_its_setpoint_and_its_log_replays_bit_for_bit(plant, run_on):
    summary, rows = run_on(plant, duration=4.0)
    assert summary.reason == "duration" and summary.samples == len(rows) and consecutive(rows)
    assert summary.lost == 0 and summary.safe == 0
    assert abs(rows[-1]["pv"] - 1.0) < 0.05
    assert_replays(rows)
    assert plant.read("MV") == rows[-1]["mv"]


@pytest.mark.parametrize("fault", ["nan", "bad", "stale"])
def test_bad_samples_are_held_and_never_reach_the_controller(plant, run_on, fault):
    later(1.0, lambda: plant.inject(fault, 3))
    summary, rows = run_on(plant, duration=2.5)
    bad = [i for i, row in enumerate(rows) if row["bad"]]
    assert len(bad) >= 2 and summary.safe == 0
    for i in bad:
        assert rows[i]["held"] and rows[i]["mv"] == rows[i - 1]["mv"] and rows[i]["phi0"] == rows[i - 1]["phi0"]
    assert_replays(rows)


# The alarm is written as its node's type: a Boolean, or a number (here the plant's SP node).
@pytest.mark.parametrize("alarm, raised, cleared", [("ALARM", True, False), ("SP", 1.0, 0.0)],
                         ids=["boolean-alarm", "double-alarm"])
def test_a_burst_beyond_the_hold_limit_writes_the_safe_mv_and_raises_the_alarm(plant, run_on, alarm, raised, cleared):
    later(1.0, lambda: plant.inject("nan", 15))
    watch = Watch(plant, alarm, "MV")
    points = Points(pv=(plant.node("PV"),), mv=(plant.node("MV"),), alarm=plant.node(alarm))
    summary, rows = run_on(plant, duration=3.5, safeguards=Safeguards(hold_limit=4, safe_mv=(0.25,)),
                           points=points, setpoint=(1.0,))
    seen = watch.stop()
    *rows, stop = rows  # the stop's own row: the safe MV written as the run ends
    safe = [row for row in rows if row["safe"]]
    assert len(safe) >= 8 and all(row["bad"] and row["mv"] == 0.25 for row in safe)
    first_bad = next(i for i, row in enumerate(rows) if row["bad"])
    assert not any(row["safe"] for row in rows[first_bad:first_bad + 4]) and rows[first_bad + 4]["safe"]
    assert (raised, 0.25) in seen
    assert not rows[-1]["safe"] and rows[-1]["mv"] != 0.25
    assert stop["safe"] and stop["held"] and stop["mv"] == 0.25 and plant.read("MV") == 0.25
    assert plant.read(alarm) == cleared and type(plant.read(alarm)) is type(cleared)


@pytest.mark.parametrize("fault, settings, said", [
    ("huge", dict(pv_limits=((-10.0, 10.0),)), "bad data (PV 1e+300 outside the PV limits -10.0 to 10.0)"),
    ("frozen", dict(safeguards=Safeguards(hold_limit=4, safe_mv=(0.25,), frozen_after=5)), "bad data (PV frozen at "),
])
def test_a_pv_out_of_its_limits_or_frozen_is_bad_data_held_then_the_safe_mv(plant, run_on, capsys, fault, settings, said):
    later(1.0, lambda: plant.inject(fault, 25))
    settings = {"safeguards": Safeguards(hold_limit=4, safe_mv=(0.25,)), **settings}
    summary, rows = run_on(plant, duration=3.5, **settings)
    *rows, stop = rows
    bad = [row for row in rows if row["bad"]]
    assert len(bad) >= 10 and summary.bad == len(bad)
    assert not any(row["safe"] for row in bad[:4]) and all(row["safe"] and row["mv"] == 0.25 for row in bad[4:])
    assert all(row["held"] and row["phi0"] == rows[rows.index(bad[0]) - 1]["phi0"] for row in bad)
    assert_replays(rows)
    assert said in capsys.readouterr().err


def test_a_checkpoint_that_cannot_be_written_mid_run_is_said_and_the_run_goes_on(plant, run_on, tmp_path, monkeypatch,
                                                                                  capsys):
    # The plant matters more than the checkpoint: the previous one stays whole, the next is tried.
    write, calls = checkpoint.write_atomically, []

    def full_disk_at_the_second_and_third(path, data):
        calls.append(len(calls))
        if calls[-1] in (1, 2):
            raise OSError(28, "No space left on device")
        write(path, data)

    monkeypatch.setattr(checkpoint, "write_atomically", full_disk_at_the_second_and_third)
    summary, rows = run_on(plant, duration=1.5, checkpoint=tmp_path / "state.pkl", checkpoint_every=5)
    assert summary.reason == "duration" and summary.checkpoint_error is None and len(calls) >= 4
    assert ovik.run.load_checkpoint(tmp_path / "state.pkl").sample == len(rows)
    said = [line.split(": ", 1)[1] for line in capsys.readouterr().err.splitlines()]
    assert f"checkpoint: cannot write {tmp_path / 'state.pkl'} (No space left on device); the one of sample 5 stays" in said
    assert "checkpoint written again (sample 20)" in said


class FillsUp:
    """The log's ``os`` for a disk with ``room`` bytes left for the log: a write past it writes
    what fits, the next one fails with "No space left on device", as a full disk does."""

    def __init__(self, room):
        self.room = room

    def __getattr__(self, name):
        return getattr(os, name)

    def write(self, descriptor, data):
        left = self.room - os.fstat(descriptor).st_size
        if left <= 0:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        return os.write(descriptor, data[:left])


def test_a_full_disk_ends_the_run_with_the_transport_closed_and_no_row_cut(plant, tmp_path, monkeypatch):
    # (The command's test fills a disk for real; this one sees the transport from inside.)
    monkeypatch.setattr(log, "os", FillsUp(room=3000))
    transport = OpcUaTransport(plant.endpoint, plant_points(plant))
    summary = run(new_controller(), transport, RunConfig(period=PERIOD, log=tmp_path / "run.csv", duration=5.0,
                                                          quiet=True, safeguards=Safeguards(safe_mv=(0.125,))))
    assert summary.reason == "log failed" and transport._client is None and plant.read("MV") == 0.125
    assert summary.log_error == f"log: cannot write {tmp_path / 'run.csv'} (No space left on device)"
    text = (tmp_path / "run.csv").read_text(encoding="utf-8")
    assert text.endswith("\n") and len(text) <= 3000 and summary.samples == text.count("\n") - 1


def test_a_server_restart_is_ridden_through_with_one_row_per_period(plant, run_on):
    later(1.0, lambda: plant.restart(outage=1.0))
    summary, rows = run_on(plant, duration=5.0)
    assert summary.reason == "duration" and consecutive(rows)
    assert [row["time"] for row in rows] == [row["sample"] * PERIOD for row in rows]
    lost = [row for row in rows if row["lost"]]
    # The first may be the sample whose write the stopping server refused: its PV was read.
    assert len(lost) >= 10 and all(row["held"] and math.isnan(row["pv"]) for row in lost[1:])
    assert not any(row["lost"] for row in rows[-20:])
    assert_replays(rows)


def test_a_server_that_stops_answering_is_an_outage_said_as_a_timeout(plant, run_on, capsys):
    later(1.0, lambda: plant.stall(1.0))
    summary, rows = run_on(plant, duration=3.0)
    assert summary.reason == "duration" and summary.error == "timed out"
    # The deadlines skipped while a read waited for its timeout have no connection either.
    lost = [i for i, row in enumerate(rows) if row["lost"]]
    assert len(lost) >= 10 and all(rows[i]["lost"] and rows[i]["held"] for i in range(lost[0], lost[-1] + 1))
    events = capsys.readouterr().err
    assert "): connection lost (timed out); holding, nothing can be written, reconnecting\n" in events
    assert "): connection restored\n" in events


def test_an_outage_at_the_setpoint_leaves_the_plant_its_mv_and_control_resumes_from_it_without_a_bump(
        plant, run_on, capsys):
    # Nothing can be written while the server is away, so the plant holds its MV; the safe MV is
    # for bad data the runner can act on, and would be a bump of the whole MV here.
    later(4.0, lambda: plant.restart(outage=2.0))
    summary, rows = run_on(plant, duration=7.5, safeguards=Safeguards(safe_mv=(0.0,), rate_limit=0.1))
    *rows, stop = rows
    lost = [i for i, row in enumerate(rows) if row["lost"]]
    before, resumed = rows[lost[0] - 1], rows[lost[-1] + 1]
    assert len(lost) >= 30 and abs(before["pv"] - 1.0) < 0.05
    assert not any(row["safe"] or row["bad"] for row in rows) and stop["safe"] and summary.safe == 1
    assert all(row["held"] and row["mv"] == before["mv"] for row in rows[lost[0] + 1:lost[-1] + 1])
    assert abs(resumed["mv"] - before["mv"]) <= 0.1 + 1e-12
    assert all(abs(row["pv"] - 1.0) < 0.05 for row in rows[lost[-1] + 1:])
    events = capsys.readouterr().err
    assert f"): controlling from MV {before['mv']:.6g} (read back)\n" in events
    assert "): connection lost (" in events and "): connection restored\n" in events


def test_the_switch_from_manual_to_auto_is_bumpless(plant, run_on, capsys):
    plant.write("AUTO", False)
    plant.write("MV", 0.6)
    later(1.5, lambda: plant.write("AUTO", True))
    summary, rows = run_on(plant, duration=3.0, safeguards=Safeguards(rate_limit=0.05),
                           points=plant_points(plant, mode=plant.node("AUTO")))
    manual = [row for row in rows if row["manual"]]
    assert len(manual) >= 10 and all(row["mv"] == 0.6 and not row["held"] for row in manual)
    switch = rows.index(manual[-1]) + 1
    assert not any(row["manual"] for row in rows[switch:]) and not all(row["held"] for row in rows[switch:])
    # A bad sample on a loaded machine (a stale PV) may come first: its MV is NaN until one is known.
    written = [row["mv"] for row in rows if not math.isnan(row["mv"])]
    assert max(abs(b - a) for a, b in zip(written, written[1:])) <= 0.05 + 1e-12
    events = capsys.readouterr().err
    assert f"sample {manual[0]['sample']} ({manual[0]['time']:.3f} s): manual: following the operator's MV 0.6\n" in events
    assert f"sample {switch + rows[0]['sample']} ({rows[switch]['time']:.3f} s): controlling from MV 0.6 (read back)\n" \
        in events


def test_an_mv_this_client_may_only_read_is_refused_before_anything_runs(plant, run_on, tmp_path):
    server_clock = "i=2258"  # every server has it; no client may write it
    with pytest.raises(ValueError) as raised:
        run_on(plant, duration=1.0, points=Points(pv=(plant.node("PV"),), mv=(server_clock,)))
    assert str(raised.value) == "--mv: the server lets this client read 'i=2258' but not write it"
    assert not (tmp_path / "run.csv").exists()


@pytest.mark.parametrize("value, kind", [
    (ua.Variant(0.5, ua.VariantType.Float), ua.VariantType.Float),
    (ua.Variant(3, ua.VariantType.Int16), ua.VariantType.Int16),
    (ua.Variant(), ua.VariantType.Double),  # a node not yet given a value
    (ua.Variant("open", ua.VariantType.String), "--mv: 'ns=2;s=VALVE' holds a String, not a number"),
])
def test_mv_is_written_as_the_number_its_node_holds(value, kind):
    if isinstance(kind, str):
        with pytest.raises(ValueError) as raised:
            _number_kind("--mv", "ns=2;s=VALVE", ua.DataValue(value))
        assert str(raised.value) == kind
    else:
        assert _number_kind("--mv", "ns=2;s=VALVE", ua.DataValue(value)) == kind


def test_refused_writes_are_their_own_fault_pv_read_on_the_alarm_raised_and_control_resumes(plant, run_on, capsys):
    later(1.0, lambda: plant.refuse_writes(10))
    watch = Watch(plant, "ALARM")
    summary, rows = run_on(plant, duration=4.0, points=plant_points(plant, alarm=plant.node("ALARM")))
    seen = watch.stop()
    refused = [row for row in rows if row["refused"]]
    assert len(refused) >= 5 and summary.refused == len(refused) and summary.lost == 0 and REFUSED.fullmatch(summary.error)
    # The plant's MV read back is what the plant holds: the refused value never reached it.
    assert all(row["held"] and math.isfinite(row["pv"]) and row["mv"] == refused[0]["mv"] for row in refused)
    assert (True,) in seen and plant.read("ALARM") is False
    assert summary.reason == "duration" and consecutive(rows) and not any(row["refused"] for row in rows[-20:])
    assert plant.read("MV") == rows[-1]["mv"]
    events = capsys.readouterr().err.splitlines()
    said = f"sample {refused[0]['sample']} ({refused[0]['time']:.3f} s): write refused ("
    line = next(line for line in events if line.startswith(said))
    assert line.endswith("); reading on, holding; raising the alarm")
    assert REFUSED.fullmatch(line.removeprefix(said).removesuffix("); reading on, holding; raising the alarm"))
    assert any(line.endswith(": writes accepted again") for line in events)
    assert any(line.endswith(": alarm cleared") for line in events)


def test_writes_refused_for_longer_than_the_connection_timeout_end_the_run(plant, run_on):
    later(0.5, lambda: plant.refuse_writes(10_000))
    summary, rows = run_on(plant, duration=10.0, safeguards=Safeguards(connection_timeout=1.0))
    assert summary.reason == "writes refused" and REFUSED.fullmatch(summary.error)
    assert 1.0 < rows[-1]["time"] < 3.0 and rows[-1]["refused"] and not rows[-1]["lost"]
