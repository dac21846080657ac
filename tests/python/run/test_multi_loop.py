"""A square two-loop controller in the runner: a NaN on one loop holds both and leaves the
estimate finite (fed to the controller it would make every later input NaN)."""

import math

import ovik
from conftest import consecutive, read_log
from ovik.run import Reading, RunConfig, Sample, run
from ovik.run.controller import from_parameters

# Two coupled first-order loops; PV of loop 0 is NaN for reads 30 to 34.
A, B = 0.8, [[0.2, 0.05], [0.05, 0.2]]


class TwoLoops:
    """A plant in memory behind the transport interface: the runner's multi-loop logic alone."""

    def __init__(self):
        self.y, self.reads = [0.0, 0.0], 0

    async def connect(self):
        pass

    async def read(self):
        self.reads += 1
        pv = [math.nan if 30 <= self.reads < 35 and i == 0 else y for i, y in enumerate(self.y)]
        return Reading(pv=tuple(Sample(v) for v in pv), sp=(), mv=(Sample(0.0), Sample(0.0)), mode=None)

    async def write(self, mv, alarm):
        self.y = [A * y + sum(b * u for b, u in zip(row, mv)) for y, row in zip(self.y, B)]

    async def close(self):
        pass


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
