"""``ovik.run`` with a PID: its parameter file, the bumpless start and the MV it is told it applied."""

import pytest
from run_support import consecutive, read_log

from ovik.__main__ import main
from ovik.pid import PID, write_pid_file
from ovik.run import Reading, RunConfig, Sample, run
from ovik.run.controller import LoopController, pid_from_file


class FirstOrder:
    """y(k+1) = 0.8·y(k) + 0.2·u(k) behind the transport interface, in memory."""

    def __init__(self):
        self.y = 0.3

    async def connect(self):
        pass

    async def read(self):
        return Reading(pv=(Sample(self.y),), sp=(), mv=(Sample(0.5),), mode=None)

    async def write(self, mv, alarm):
        self.y = 0.8 * self.y + 0.2 * mv[0]

    async def close(self):
        pass


def test_the_runner_tells_the_pid_the_mv_it_applied_and_where_it_starts():
    loop = LoopController(PID(1.5, 8.0, 1.0))
    loop.track([0.4], [0.7])  # the bumpless start at the plant's (pv, mv)
    assert loop.step([0.7], [0.7]) == [0.4] and loop.phi() == []
    output = loop.step([0.6], [0.7])[0]
    untracked = PID(**loop.controller.parameters)
    untracked.__dict__.update(loop.controller.__dict__)
    loop.track([0.45])  # a rate limit wrote 0.45
    assert loop.step([0.62], [0.7])[0] - untracked.update(0.62, 0.7) == pytest.approx(0.45 - output)


def test_a_pid_from_its_file_runs_the_loop_to_its_setpoint_within_its_bounds(tmp_path):
    path = write_pid_file(tmp_path / "pid.yaml", PID(0.8, 4.0, u_min=-1.0, u_max=1.2).parameters)
    controller, bounds = pid_from_file(path)
    assert bounds == [(-1.0, 1.2)]
    run(controller, FirstOrder(), RunConfig(period=0.005, log=tmp_path / "run.csv", setpoint=(1.0,), duration=0.6,
                                            bounds=tuple(bounds)))
    rows = read_log(tmp_path / "run.csv")
    assert consecutive(rows) and "phi0" not in rows[0]
    assert rows[0]["mv"] == 0.5 + 0.8 * (1.0 - 0.3)  # from the MV the plant had, by the error alone
    assert all(-1.0 <= row["mv"] <= 1.2 for row in rows) and abs(rows[-1]["pv"] - 1.0) < 1e-3


def test_a_pid_file_it_cannot_read_is_named_before_connecting(tmp_path, capsys):
    (tmp_path / "pid.yaml").write_text("gain: fast\n")
    status = main(["run", "--endpoint", "opc.tcp://127.0.0.1:1", "--pv", "ns=2;s=PV", "--mv", "ns=2;s=MV",
                   "--setpoint", "1.0", "--controller", "PID", "--config", str(tmp_path / "pid.yaml"),
                   "--period", "0.1", "--log", str(tmp_path / "run.csv")])
    assert status == 2 and not (tmp_path / "run.csv").exists()
    assert capsys.readouterr().err == f"python -m ovik run: error: {tmp_path / 'pid.yaml'}, line 1: gain: 'fast' is " \
                                      f"not a number\n"
