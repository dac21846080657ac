"""``python -m ovik run``: stopped by SIGTERM and resumed bit for bit, and its argument errors."""

import os
import signal
import subprocess
import sys
import time

import pytest
from run_support import PERIOD, REFUSED, assert_replays, consecutive, later, read_log, write_config

from ovik.__main__ import main
from ovik.run import load_checkpoint


def command(plant, tmp_path, *extra):
    write_config(tmp_path / "tuned.yaml")
    return [sys.executable, "-m", "ovik", "run", "--endpoint", plant.endpoint, "--pv", plant.node("PV"),
            "--mv", plant.node("MV"), "--sp", plant.node("SP"), "--controller", "PFDLController",
            "--config", str(tmp_path / "tuned.yaml"), "--period", str(PERIOD), "--log", str(tmp_path / "run.csv"),
            "--checkpoint", str(tmp_path / "state.pkl"), "--checkpoint-every", "7", "--safe-mv", "0.125", *extra]


def rows_written(path):
    return path.read_text(encoding="utf-8").count("\n") - 1 if path.exists() else 0


def test_sigterm_writes_the_safe_mv_the_log_and_a_checkpoint_that_resumes_bit_for_bit(plant, tmp_path):
    runner = subprocess.Popen(command(plant, tmp_path), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 30
        while rows_written(tmp_path / "run.csv") < 25 and time.monotonic() < deadline and runner.poll() is None:
            time.sleep(0.05)
        runner.send_signal(signal.SIGTERM)
        out, err = runner.communicate(timeout=20)
    finally:
        runner.kill()
    assert runner.returncode == 0, err
    assert out.startswith("stopped (signal): ")
    assert plant.read("MV") == 0.125
    first = read_log(tmp_path / "run.csv")
    assert len(first) >= 25 and consecutive(first)
    assert load_checkpoint(tmp_path / "state.pkl").sample == len(first)
    assert not [name for name in os.listdir(tmp_path) if name.startswith(".state.pkl.")]

    resumed = subprocess.run([*command(plant, tmp_path), "--resume", "--duration", "1.0"], capture_output=True,
                             text=True, timeout=30)
    assert resumed.returncode == 0, resumed.stderr
    rows = read_log(tmp_path / "run.csv")
    assert consecutive(rows) and len(rows) > len(first) + 10
    assert_replays(rows)


@pytest.mark.parametrize(("change", "message"), [
    (["--mv", "ns=2;s=SP"], "mv: 2 point(s) for 1 pv point(s)"),
    (["--endpoint", "http://127.0.0.1:1"], "--endpoint: expected opc.tcp://... or modbus://..., got 'http://127.0.0.1:1'"),
    (["--pv", "ns=2;s=PV", "--mv", "ns=2;s=MV"], "--pv: PFDLController is a single-loop controller, given 2 loops"),
    (["--endpoint", "modbus://127.0.0.1/a"], "--endpoint: expected modbus://host:port[/device], got 'modbus://127.0.0.1/a'"),
    (["--mode", "ns=2;x"], "--mode: 'ns=2;x' is not an OPC UA node id (e.g. ns=2;s=PV or ns=2;i=7)"),
    (["--period", "0"], "period must be a positive number of seconds, got 0.0"),
    (["--resume", "--checkpoint", "missing.pkl"], "checkpoint: cannot read missing.pkl: No such file or directory"),
    (["--safe-mv", "9"], "safe_mv: 2 values for 1 loop(s)"),
    (["--checkpoint", "missing/state.pkl"], "checkpoint: the folder 'missing' does not exist"),
    (["--checkpoint", "."], "checkpoint: '.' is a folder"),
    (["--log", "missing/run.csv"], "log: the folder 'missing' does not exist"),
    (["--setpoint", "nan"], "setpoint must be finite, got [1.0, nan]"),
    (["--security", "Basic256Sha256,Sign", "--certificate", "missing.pem", "--private-key", "key.pem"],
     "certificate: cannot read missing.pem: No such file or directory"),
])
def test_bad_arguments_are_named_before_anything_runs(tmp_path, capsys, change, message):
    assert run_offline(tmp_path, *change) == 2
    assert capsys.readouterr().err == f"python -m ovik run: error: {message}\n"
    assert not (tmp_path / "run.csv").exists()


def test_an_existing_log_is_never_overwritten(tmp_path, capsys):
    (tmp_path / "run.csv").write_text("earlier work\n", encoding="utf-8")
    run_offline(tmp_path)
    assert capsys.readouterr().err == ("python -m ovik run: error: log: run.csv exists; resume to append to it, "
                                       "or choose another file\n")
    assert (tmp_path / "run.csv").read_text(encoding="utf-8") == "earlier work\n"


def test_writes_refused_past_the_connection_timeout_exit_1_naming_the_failure(plant, tmp_path, capsys):
    later(0.5, lambda: plant.refuse_writes(10_000))
    assert main(command(plant, tmp_path, "--connection-timeout", "1", "--duration", "10", "--quiet")[3:]) == 1
    out, err = capsys.readouterr()
    assert out.startswith("stopped (writes refused): ")
    prefix = "python -m ovik run: the connection's last failure: "
    assert err.startswith(prefix) and REFUSED.fullmatch(err.removeprefix(prefix).rstrip("\n"))


def test_no_server_is_an_error_that_leaves_no_log(tmp_path, capsys):
    assert run_offline(tmp_path) == 1
    assert capsys.readouterr().err.startswith("python -m ovik run: endpoint: cannot connect (")
    assert not (tmp_path / "run.csv").exists()


def run_offline(tmp_path, *change):
    """The command with ``change`` appended, in this process, against a port where no server
    listens; returns its exit status."""
    write_config(tmp_path / "tuned.yaml")
    arguments = ["--endpoint", "opc.tcp://127.0.0.1:9", "--pv", "ns=2;s=PV", "--mv", "ns=2;s=MV", "--setpoint", "1",
                 "--controller", "PFDLController", "--config", "tuned.yaml", "--period", "0.05", "--log", "run.csv",
                 "--safe-mv", "0"]
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(tmp_path)
        return main(["run", *arguments, *change])
