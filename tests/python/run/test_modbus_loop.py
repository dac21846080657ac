"""The same loop over Modbus TCP against a real pymodbus server, and the register points."""

import math
import re
import struct
import time

import pytest
from run_support import PERIOD, consecutive, later, new_controller, read_log

from ovik.run import Points, RunConfig, Safeguards, run
from ovik.run.modbus import ModbusTransport, Register


def run_against(modbus_plant, tmp_path, points, **config):
    return run(new_controller(), ModbusTransport("127.0.0.1", modbus_plant.port, points),
               RunConfig(period=PERIOD, log=tmp_path / "run.csv", setpoint=(1.0,), **config))


def test_the_loop_reaches_its_setpoint_over_modbus(modbus_plant, tmp_path):
    summary = run_against(modbus_plant, tmp_path, Points(pv=("hr:0:float32",), mv=("hr:2:float32",)), duration=4.0)
    rows = read_log(tmp_path / "run.csv")
    assert summary.reason == "duration" and summary.lost == 0 and consecutive(rows)
    assert abs(rows[-1]["pv"] - 1.0) < 0.05
    time.sleep(3 * PERIOD)  # the plant's next read
    assert modbus_plant.mv == struct.unpack(">f", struct.pack(">f", rows[-1]["mv"]))[0]  # float32 on the wire


@pytest.mark.parametrize(("text", "words", "value"), [
    ("hr:2:int16:0.01", [65436], -1.0),
    ("ir:0:uint16:0.5:-10", [40], 10.0),
    ("hr:4:float32", [0x3FC0, 0x0000], 1.5),
    ("co:1", [1], 1.0),
])
def test_registers_scale_both_ways(text, words, value):
    register = Register.parse(text)
    assert register.value(words) == value
    if register.table != "co":
        assert register.words(value) == words


def test_writes_saturate_at_the_register_range():
    assert Register.parse("hr:0:int16").words(1e9) == [32767]
    assert Register.parse("hr:0:uint16").words(-5) == [0]


@pytest.mark.parametrize("text", ["hr", "xx:1", "hr:-1", "hr:1:int8", "hr:1:int16:0", "hr:1:int16:1:2:3", "hr:65536",
                                  "hr:65535:float32", "hr:1:int16:1:nan"])
def test_a_malformed_point_is_named(text):
    with pytest.raises(ValueError) as error:
        Register.parse(text)
    assert str(error.value) == (f"{text!r} is not a Modbus point (TABLE:ADDRESS[:TYPE[:SCALE[:OFFSET]]], "
                                "e.g. \"hr:0\", \"ir:4:float32\", \"hr:2:int16:0.01\")")


@pytest.mark.parametrize(("points", "message"), [
    (Points(pv=("hr:100",), mv=("hr:2:float32",)), "--pv: the server has no 'hr:100' (illegal data address)"),
    (Points(pv=("hr:15:float32",), mv=("hr:2:float32",)),  # its second register is past the server's last
     "--pv: the server has no 'hr:15:float32' (illegal data address)"),
    (Points(pv=("hr:0:float32",), mv=("hr:2:float32",), sp=("hr:30",)),
     "--sp: the server has no 'hr:30' (illegal data address)"),
    (Points(pv=("hr:0:float32",), mv=("hr:2:float32",), mode="co:40"),
     "--mode: the server has no 'co:40' (illegal data address)"),
], ids=["pv", "pv-past-the-end", "sp", "mode"])
def test_a_point_the_server_does_not_have_is_refused_before_anything_runs(modbus_plant, tmp_path, points, message):
    # Otherwise every sample reads as bad, and the run goes on without ever controlling.
    with pytest.raises(ValueError) as raised:
        run_against(modbus_plant, tmp_path, points, duration=1.0)
    assert str(raised.value) == message
    assert not (tmp_path / "run.csv").exists()


@pytest.mark.parametrize(("points", "message"), [
    (Points(pv=("hr",), mv=("hr:2",)), "--pv: 'hr' is not a Modbus point (TABLE:ADDRESS[:TYPE[:SCALE[:OFFSET]]], "
                                       "e.g. \"hr:0\", \"ir:4:float32\", \"hr:2:int16:0.01\")"),
    (Points(pv=("hr:0",), mv=("di:1",)), "--mv: 'di' is read only; write to holding registers or coils"),
    (Points(pv=("hr:0",), mv=("hr:2",), alarm="ir:0"), "--alarm: 'ir' is read only; write to holding registers or coils"),
], ids=["malformed", "read-only-mv", "read-only-alarm"])
def test_a_point_that_cannot_serve_is_named_by_its_argument(points, message):
    with pytest.raises(ValueError) as raised:
        ModbusTransport("127.0.0.1", 502, points)
    assert str(raised.value) == message


def test_an_mv_the_server_does_not_have_ends_the_run_at_its_refused_writes(modbus_plant, tmp_path):
    # Not refused before the run: some devices take writes to a register they do not let a client read.
    summary = run_against(modbus_plant, tmp_path, Points(pv=("hr:0:float32",), mv=("hr:30",)), duration=10.0,
                          safeguards=Safeguards(connection_timeout=1.0))
    assert summary.reason == "writes refused"
    assert re.fullmatch(r"--mv: the server refused \S+ for 'hr:30' \(illegal data address\)", summary.error)


def test_writes_the_server_refuses_are_refused_samples_that_name_the_point(modbus_plant, tmp_path):
    later(0.5, lambda: setattr(modbus_plant, "refusing", True))
    summary = run_against(modbus_plant, tmp_path, Points(pv=("hr:0:float32",), mv=("hr:2:float32",)), duration=10.0,
                          safeguards=Safeguards(connection_timeout=1.0))
    rows = read_log(tmp_path / "run.csv")
    assert summary.reason == "writes refused" and rows[-1]["refused"] and 1.0 < rows[-1]["time"] < 3.0
    assert not any(row["lost"] for row in rows) and all(math.isfinite(row["pv"]) for row in rows)
    assert re.fullmatch(r"--mv: the server refused \S+ for 'hr:2:float32' \(illegal data value\)", summary.error)
