"""The same loop over Modbus TCP against a real pymodbus server, and the register points."""

import struct
import time

import pytest
from conftest import PERIOD, consecutive, new_controller, read_log

from ovik.run import Points, RunConfig, run
from ovik.run.modbus import ModbusTransport, Register


def test_the_loop_reaches_its_setpoint_over_modbus(modbus_plant, tmp_path):
    points = Points(pv=("hr:0:float32",), mv=("hr:2:float32",))
    summary = run(new_controller(), ModbusTransport("127.0.0.1", modbus_plant.port, points),
                  RunConfig(period=PERIOD, log=tmp_path / "run.csv", setpoint=(1.0,), duration=4.0))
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
