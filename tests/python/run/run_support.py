"""What the runner's tests share besides fixtures: the controller and its parameter file, the
simulated plants' points, the log read back and the replay that checks a log bit for bit. A
module of its own, so that test files import it by a name no other test folder uses (the Modbus
test server is in modbus_plant.py)."""

import csv
import io
import re
import threading
from pathlib import Path

import pytest

pytest.importorskip("asyncua")

import ovik  # noqa: E402
from support import same_bits  # noqa: E402
from ovik.run import Points  # noqa: E402
from ovik.run.controller import LoopController  # noqa: E402
from ovik.sim.parameter_file import write_parameter_file  # noqa: E402

PERIOD = 0.05


def new_controller():
    return ovik.PFDLController(rho=0.6, lambda_=0.5, initial_phi=0.1, u_min=-5.0, u_max=5.0)


def write_config(path: Path) -> Path:
    """The parameter file of ``new_controller()``."""
    return write_parameter_file(path, new_controller().__getnewargs__())


def plant_points(plant, **extra):
    return Points(pv=(plant.node("PV"),), mv=(plant.node("MV"),), sp=(plant.node("SP"),), **extra)


# The connection's last failure once the plant refuses writes to MV: the refused write.
REFUSED = re.compile(r"--mv: the server refused \S+ for 'ns=2;s=MV' \(BadNotWritable\)")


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


def read_log(path: Path, whole_rows_only=False):
    """The log's rows as numbers; ``whole_rows_only`` leaves out a last row that a killed run cut."""
    text = path.read_text(encoding="utf-8")
    if whole_rows_only:
        text = text[:text.rfind("\n") + 1]
    return [{key: int(value) if key in INTEGERS else float(value) for key, value in row.items()}
            for row in csv.DictReader(io.StringIO(text))]


INTEGERS = {"sample", "bad", "held", "safe", "manual", "overrun", "lost"}


def assert_replays(rows, plant_mv=0.0):
    """Feeds the rows the controller stepped on (neither held nor manual) to a fresh controller:
    its inputs equal the logged MVs bit for bit, so no other data reached the running one. A row
    that follows one the controller did not step on (or that starts the log) resumes, as the
    runner does: from the previous row's MV (at the start, ``plant_mv``) with its estimate."""
    controller = new_controller()
    loop, reset = LoopController(controller), controller.get_phi()
    fed, inputs = [], []
    for previous, row in zip([None, *rows], rows):
        if row["held"] or row["manual"]:
            continue
        if previous is None:
            inputs.append(loop.resume([plant_mv], [row["pv"]], [row["sp"]]))
        elif previous["held"] or previous["manual"]:
            controller.set_phi_hat([value for key, value in previous.items() if key.startswith("phi")])
            loop = LoopController(controller, reset_phi=reset)
            inputs.append(loop.resume([previous["mv"]], [row["pv"]], [row["sp"]]))
        else:
            inputs.append(loop.step([row["pv"]], [row["sp"]]))
        fed.append([row["mv"]])
    assert len(fed) >= 10
    assert same_bits(inputs, fed)


def consecutive(rows):
    return [row["sample"] for row in rows] == list(range(rows[0]["sample"], rows[0]["sample"] + len(rows)))

