"""Fixtures for the runner's tests: a simulated plant behind a real OPC UA server (and a real
Modbus TCP server) on 127.0.0.1, the run itself, its log read back, and the replay that checks a
log bit for bit."""

import csv
import re
import threading
from pathlib import Path

import pytest

pytest.importorskip("asyncua")
pytest.importorskip("pymodbus", minversion="3.13")  # the test server's device model

import ovik  # noqa: E402
from modbus_plant import ModbusPlant  # noqa: E402
from support import same_bits  # noqa: E402
from ovik.run import Points, RunConfig, Safeguards, run  # noqa: E402
from ovik.run.opcua import OpcUaTransport  # noqa: E402
from ovik.run.simulated_plant import SimulatedPlant  # noqa: E402
from ovik.sim.parameter_file import write_parameter_file  # noqa: E402

PERIOD = 0.05


def new_controller():
    return ovik.PFDLController(rho=0.6, lambda_=0.5, initial_phi=0.1, u_min=-5.0, u_max=5.0)


def write_config(path: Path) -> Path:
    """The parameter file of ``new_controller()``."""
    return write_parameter_file(path, new_controller().__getnewargs__())


@pytest.fixture(scope="session")
def served_plant():
    # One server for the session: building its address space takes seconds.
    with SimulatedPlant(PERIOD) as simulated:
        yield simulated


@pytest.fixture
def plant(served_plant):
    served_plant.reset()
    return served_plant


def plant_points(plant, **extra):
    return Points(pv=(plant.node("PV"),), mv=(plant.node("MV"),), sp=(plant.node("SP"),), **extra)


@pytest.fixture
def run_on(tmp_path):
    """Runs a fresh controller against ``plant`` in this process; returns (summary, log rows)."""
    def run_on(plant, duration, safeguards=Safeguards(), points=None, **config):
        log = tmp_path / "run.csv"
        summary = run(new_controller(), OpcUaTransport(plant.endpoint, points or plant_points(plant)),
                      RunConfig(period=PERIOD, log=log, duration=duration, safeguards=safeguards, **config))
        return summary, read_log(log)

    return run_on


# The connection's last failure once the plant refuses writes to MV: the refused write, or the
# reconnection after it, which finds MV read only.
REFUSED = re.compile(r"--mv: the server refused \S+ for 'ns=2;s=MV' \(BadUserAccessDenied\)"
                     r"|--mv: the server lets this client read 'ns=2;s=MV' but not write it")


def later(seconds, action):
    """Does ``action`` after ``seconds`` from a thread, while the loop runs in this one."""
    timer = threading.Timer(seconds, action)
    timer.start()
    return timer


class Watch:
    """Reads plant nodes every period from a thread while the loop runs: what the plant saw."""

    def __init__(self, plant, *names):
        self.plant, self.names, self.seen = plant, names, []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._poll, daemon=True)
        self.thread.start()

    def _poll(self):
        while not self.done.wait(PERIOD):
            self.seen.append(tuple(self.plant.read(name) for name in self.names))

    def stop(self):
        self.done.set()
        self.thread.join(5)
        return self.seen


def read_log(path: Path):
    with path.open(encoding="utf-8", newline="") as file:
        return [{key: int(value) if key in INTEGERS else float(value) for key, value in row.items()}
                for row in csv.DictReader(file)]


INTEGERS = {"sample", "bad", "held", "safe", "manual", "overrun", "lost"}


def assert_replays(rows):
    """Feeds the rows the controller stepped on (neither held nor manual) to a fresh controller:
    its inputs equal the logged MVs bit for bit, so no other data reached the running one."""
    controller = new_controller()
    fed = [row for row in rows if not (row["held"] or row["manual"])]
    assert len(fed) >= 10
    assert same_bits([controller.update(row["pv"], row["sp"]) for row in fed], [row["mv"] for row in fed])


def consecutive(rows):
    return [row["sample"] for row in rows] == list(range(rows[0]["sample"], rows[0]["sample"] + len(rows)))


@pytest.fixture
def modbus_plant():
    with ModbusPlant(PERIOD) as simulated:
        yield simulated
