"""Fixtures for the runner's tests: a simulated plant behind a real OPC UA server (and a real
Modbus TCP server) on 127.0.0.1, and the run itself. What else the tests share is in
run_support.py."""

import pytest

pytest.importorskip("asyncua")
pytest.importorskip("pymodbus", minversion="3.13")  # the test server's device model

from modbus_plant import ModbusPlant  # noqa: E402
from run_support import PERIOD, new_controller, plant_points, read_log  # noqa: E402

from ovik.run import RunConfig, Safeguards, run  # noqa: E402
from ovik.run.opcua import OpcUaTransport  # noqa: E402
from ovik.run.simulated_plant import SimulatedPlant  # noqa: E402


@pytest.fixture(scope="session")
def served_plant():
    # One server for the session: building its address space takes seconds.
    with SimulatedPlant(PERIOD) as simulated:
        yield simulated


@pytest.fixture
def plant(served_plant):
    served_plant.reset()
    return served_plant


@pytest.fixture
def run_on(tmp_path):
    """Runs a fresh controller against ``plant`` in this process; returns (summary, log rows)."""
    def run_on(plant, duration, safeguards=Safeguards(), points=None, **config):
        log = tmp_path / "run.csv"
        summary = run(new_controller(), OpcUaTransport(plant.endpoint, points or plant_points(plant)),
                      RunConfig(period=PERIOD, log=log, duration=duration, safeguards=safeguards, **config))
        return summary, read_log(log)

    return run_on


@pytest.fixture
def modbus_plant():
    with ModbusPlant(PERIOD) as simulated:
        yield simulated
