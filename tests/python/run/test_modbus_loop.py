"""The same loop over Modbus TCP against a real pymodbus server, and the register points."""

import asyncio
import math
import re
import struct
import time

import pytest
from run_support import PERIOD, consecutive, later, new_controller, read_log

from ovik.run import Points, RunConfig, Safeguards, run
from ovik.run.modbus import ModbusTransport, Register
from ovik.run.transport import TransportError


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


@pytest.mark.parametrize(("text", "value", "message"), [
    ("hr:0:int16", 1e9, "it holds -32768.0 to 32767.0"),
    ("hr:0:int16", 32767.6, "it holds -32768.0 to 32767.0"),
    ("hr:0:uint16", -5.0, "it holds 0.0 to 65535.0"),
    ("hr:2:int16:1e-05", 2.0, "it holds -0.32768 to 0.32767"),
    ("hr:2:int16:-0.5:1", 20000.0, "it holds -16382.5 to 16385.0"),
    ("hr:0:float32", 1e39, "it holds -3.4028234663852886e+38 to 3.4028234663852886e+38"),
    ("hr:0:int16", float("nan"), "it holds -32768.0 to 32767.0"),
])
def test_a_value_the_register_would_saturate_is_refused(text, value, message):
    # Saturated, the plant would get another value than the one logged.
    with pytest.raises(ValueError) as raised:
        Register.parse(text).words(value)
    assert str(raised.value) == message


@pytest.mark.parametrize(("text", "value", "words"), [
    ("hr:0:int16", 32767.4, [32767]), ("hr:0:int16", -32768.0, [32768]), ("hr:0:uint16", 65535.0, [65535]),
])
def test_a_value_at_the_end_of_the_register_s_range_is_written(text, value, words):
    assert Register.parse(text).words(value) == words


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


# A write refused by the server, and one refused here because the register would saturate: an
# int16 at scale 1e-5 holds ±0.33, which the MV passes on its way to the setpoint.
REFUSALS = pytest.mark.parametrize(("mv", "refusing", "message"), [
    ("hr:2:float32", True, r"--mv: the server refused (\S+) for 'hr:2:float32' \(illegal data value\)"),
    ("hr:2:int16:1e-05", False,
     r"--mv: 'hr:2:int16:1e-05' cannot hold (\S+) \(it holds -0.32768 to 0.32767\); not written"),
], ids=["by-the-server", "saturated"])


@REFUSALS
def test_writes_refused_are_refused_samples_that_name_the_point(modbus_plant, tmp_path, mv, refusing, message):
    later(0.5, lambda: setattr(modbus_plant, "refusing", refusing))
    summary = run_against(modbus_plant, tmp_path, Points(pv=("hr:0:float32",), mv=(mv,)), duration=10.0,
                          safeguards=Safeguards(connection_timeout=1.0))
    rows = read_log(tmp_path / "run.csv")
    assert summary.reason == "writes refused" and rows[-1]["refused"] and 1.0 < rows[-1]["time"] < 3.0
    assert not any(row["lost"] for row in rows) and all(math.isfinite(row["pv"]) for row in rows)
    assert re.fullmatch(message, summary.error)


@REFUSALS
def test_a_refused_mv_is_named_and_the_alarm_still_goes_up(modbus_plant, mv, refusing, message):
    modbus_plant.refusing = refusing
    transport = ModbusTransport("127.0.0.1", modbus_plant.port, Points(pv=("hr:0:float32",), mv=(mv,), alarm="hr:5"))

    async def write():
        await transport.connect()
        try:
            await transport.write([2.0], alarm=True)
        finally:
            await transport.close()

    with pytest.raises(TransportError) as raised:
        asyncio.run(write())
    assert re.fullmatch(message, str(raised.value)).group(1) == "2.0"
    assert modbus_plant.writes == [(5, [1])]  # the alarm, and no MV that is not the one logged
