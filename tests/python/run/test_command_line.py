"""``python -m ovik run``: stopped by SIGTERM and resumed bit for bit, and its argument errors."""

import os
import resource
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest
from run_support import PERIOD, REFUSED, assert_replays, consecutive, later, read_log, write_config

from ovik.__main__ import main
from ovik.run import load_checkpoint
from ovik.sim.identification.log_file import read_log as read_for_identification


def command(plant, tmp_path, *extra):
    write_config(tmp_path / "tuned.yaml")
    return [sys.executable, "-m", "ovik", "run", "--endpoint", plant.endpoint, "--pv", plant.node("PV"),
            "--mv", plant.node("MV"), "--sp", plant.node("SP"), "--controller", "PFDLController",
            "--config", str(tmp_path / "tuned.yaml"), "--period", str(PERIOD), "--log", str(tmp_path / "run.csv"),
            "--checkpoint", str(tmp_path / "state.pkl"), "--checkpoint-every", "7", "--safe-mv", "0.125", *extra]


def rows_written(path):
    return path.read_text(encoding="utf-8").count("\n") - 1 if path.exists() else 0


def stopped_after_rows(plant, tmp_path, rows, stop, *extra):
    """Runs the command (with ``extra`` arguments) in a process of its own until its log has
    ``rows`` rows, then sends it the signal ``stop``; returns its exit status, stdout and stderr."""
    runner = subprocess.Popen(command(plant, tmp_path, *extra), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
    try:
        deadline = time.monotonic() + 30
        while rows_written(tmp_path / "run.csv") < rows and time.monotonic() < deadline and runner.poll() is None:
            time.sleep(0.05)
        runner.send_signal(stop)
        out, err = runner.communicate(timeout=20)
    finally:
        runner.kill()
    return runner.returncode, out, err


def test_sigterm_writes_the_safe_mv_the_log_and_a_checkpoint_that_resumes_bit_for_bit(plant, tmp_path):
    status, out, err = stopped_after_rows(plant, tmp_path, 25, signal.SIGTERM)
    assert status == 0, err
    assert out.startswith("stopped (signal): ")
    assert plant.read("MV") == 0.125
    first = read_log(tmp_path / "run.csv")
    assert len(first) >= 25 and consecutive(first)
    # Every value written to the plant is in the log: the safe MV too, in a row of its own.
    assert first[-1]["safe"] and first[-1]["held"] and first[-1]["mv"] == 0.125 and not first[-2]["safe"]
    assert load_checkpoint(tmp_path / "state.pkl").sample == len(first)
    assert not [name for name in os.listdir(tmp_path) if name.startswith(".state.pkl.")]

    resumed = subprocess.run([*command(plant, tmp_path), "--resume", "--duration", "1.0"], capture_output=True,
                             text=True, timeout=30)
    assert resumed.returncode == 0, resumed.stderr
    rows = read_log(tmp_path / "run.csv")
    assert consecutive(rows) and len(rows) > len(first) + 10
    assert_replays(rows)


def test_a_resumed_run_starts_from_the_plants_mv_within_the_rate_limit(plant, tmp_path):
    # The clean stop leaves the plant at the safe MV; the controller's MV at the checkpoint is
    # far from it.
    assert main(command(plant, tmp_path, "--rate-limit", "0.05", "--duration", "2.5", "--quiet")[3:]) == 0
    first = read_log(tmp_path / "run.csv")
    assert plant.read("MV") == 0.125 and abs(first[-2]["mv"] - 0.125) > 0.5
    assert main(command(plant, tmp_path, "--rate-limit", "0.05", "--duration", "1.0", "--resume", "--quiet")[3:]) == 0
    rows = read_log(tmp_path / "run.csv")
    assert consecutive(rows) and [row["time"] for row in rows] == [row["sample"] * PERIOD for row in rows]
    resumed = rows[len(first):]
    assert abs(resumed[0]["mv"] - 0.125) <= 0.05 and not resumed[0]["held"]
    steps = [abs(b["mv"] - a["mv"]) for a, b in zip(resumed, resumed[1:-1])]
    assert max(steps) <= 0.05 + 1e-12


def test_a_killed_run_resumes_with_the_time_going_on_from_the_logs_last_row(plant, tmp_path):
    stopped_after_rows(plant, tmp_path, 25, signal.SIGKILL, "--checkpoint-every", "20")
    before = read_log(tmp_path / "run.csv", whole_rows_only=True)
    saved = load_checkpoint(tmp_path / "state.pkl").sample
    assert saved < len(before)  # rows past the checkpoint: their sample numbers come again
    assert main(command(plant, tmp_path, "--duration", "1.0", "--resume", "--quiet")[3:]) == 0
    rows = read_log(tmp_path / "run.csv")
    assert [(row["sample"], row["time"]) for row in rows[:len(before)]] == [(row["sample"], row["time"]) for row in before]
    resumed = rows[len(before):]
    assert resumed[0]["sample"] == saved and consecutive(resumed)
    assert [row["time"] for row in resumed] == [(row["sample"] + len(before) - saved) * PERIOD for row in resumed]
    # Identification keeps the later of two rows with one sample number: the resumed run's.
    mv, pv, note = read_for_identification(tmp_path / "run.csv", ["mv"], ["pv"])
    kept = [*before[:saved], *resumed]
    np.testing.assert_array_equal(np.column_stack([mv, pv]), [[row["mv"], row["pv"]] for row in kept])
    repeated = len(before) - saved
    assert note.endswith(f"; dropped {repeated} earlier row(s) of sample numbers logged twice (a resumed run), "
                         "keeping the later")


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
    (["--pv-limits", "2", "1"], "pv_limits: loop 1's (2.0, 1.0) must have low < high"),
    (["--pv-limits", "0", "2", "--pv-limits", "0", "3"], "pv_limits: 2 values for 1 loop(s)"),
    (["--frozen-after", "1"], "frozen_after must be an integer of 2 or more, got 1"),
    (["--security", "Basic256Sha256,Sign", "--certificate", "missing.pem", "--private-key", "key.pem"],
     "certificate: cannot read missing.pem: No such file or directory"),
])
def test_bad_arguments_are_named_before_anything_runs(tmp_path, capsys, change, message):
    assert run_offline(tmp_path, *change) == 2
    assert capsys.readouterr().err == f"python -m ovik run: error: {message}\n"
    assert not (tmp_path / "run.csv").exists()


def test_a_safe_mv_the_modbus_register_cannot_hold_is_refused_before_connecting(tmp_path, capsys):
    # Otherwise the run would go ahead, and only when the plant needs it would the safe MV be refused.
    assert run_offline(tmp_path, **(MODBUS | dict(mv="hr:2:uint16:0.01:5"))) == 2
    assert capsys.readouterr().err == ("python -m ovik run: error: --safe-mv: 'hr:2:uint16:0.01:5' cannot hold 0.0 "
                                       "(it holds 5.0 to 660.35)\n")


@pytest.mark.parametrize("option", [["--security", "Basic256Sha256,SignAndEncrypt"], ["--certificate", "client.pem"],
                                    ["--private-key", "client-key.pem"], ["--server-certificate", "server.pem"],
                                    ["--credentials", "login"], ["--allow-plaintext-password"]])
def test_opc_ua_security_options_with_a_modbus_endpoint_are_refused(tmp_path, capsys, option):
    # Otherwise the run would go ahead in plain text, as if secured.
    assert run_offline(tmp_path, *option, **MODBUS) == 2
    assert capsys.readouterr().err == (f"python -m ovik run: error: {option[0]}: Modbus TCP has no security or login; "
                                       "this option is for opc.tcp:// endpoints\n")
    assert not (tmp_path / "run.csv").exists()


@pytest.mark.parametrize(("text", "refusal"), [
    ("rho: 0.6\nrhoo: 0.5\n", "unknown field `rhoo` (the nearest known field is `rho`) at line 2 column 1"),
    ("eta: .nan\n", "field `eta`: invalid value: floating point `.nan`, expected a finite number at line 1 column 6"),
    ("u_max: .inf\n", "field `u_max`: invalid value: floating point `.inf`, expected a finite number, or null for no "
                      "bound at line 1 column 8"),
], ids=["misspelt-key", "nan", "infinite-bound"])
def test_a_parameter_file_read_strictly_is_refused_before_connecting(tmp_path, capsys, text, refusal):
    # Read leniently, the plant would run on the misspelt key's default, or with an estimate that never moves.
    (tmp_path / "damaged.yaml").write_text(text, encoding="utf-8")
    assert run_offline(tmp_path, "--config", "damaged.yaml") == 2
    assert capsys.readouterr().err == ("python -m ovik run: error: --config: damaged.yaml: Yaml: the parameter file "
                                       f"cannot be used: the file is not a parameter record: {refusal}\n")
    assert not (tmp_path / "run.csv").exists()


@pytest.mark.parametrize(("text", "allowing"), [
    ("rhoo: 0.5\n", ["--allow-unknown-keys"]), ("u_min: null\nu_max: null\n", []),
], ids=["unknown-key-allowed", "absent-bounds"])
def test_a_parameter_file_read_strictly_may_leave_out_bounds_and_allow_unknown_keys(tmp_path, capsys, text, allowing):
    (tmp_path / "tuned-too.yaml").write_text(text, encoding="utf-8")
    assert run_offline(tmp_path, "--config", "tuned-too.yaml", *allowing) == 1
    assert capsys.readouterr().err.startswith("python -m ovik run: endpoint: cannot connect (")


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
    failure, safe = err.splitlines()
    assert REFUSED.fullmatch(failure.removeprefix("python -m ovik run: the connection's last failure: "))
    # The safe MV was refused too: the plant holds the MV it had.
    assert REFUSED.fullmatch(safe.removeprefix("python -m ovik run: the safe MV 0.125 was not written (")[:-1])


@pytest.mark.parametrize("fault", ["refused", "outage"])
def test_a_stop_that_cannot_write_the_safe_mv_exits_1_naming_it(plant, tmp_path, capsys, fault):
    # The plant is left at the controller's MV, not at the safe one: a failure, though the run
    # itself stopped as asked.
    action = (lambda: plant.refuse_writes(10_000)) if fault == "refused" else (lambda: plant.restart(3.0))
    timer = later(0.5, action)
    try:
        assert main(command(plant, tmp_path, "--duration", "1.5", "--quiet")[3:]) == 1
    finally:
        timer.join()
    out, err = capsys.readouterr()
    assert out.startswith("stopped (duration): ")
    assert plant.read("MV") != 0.125
    failure = err.splitlines()[-1]
    assert failure.startswith("python -m ovik run: the safe MV 0.125 was not written (")
    if fault == "refused":
        assert REFUSED.fullmatch(failure.removeprefix("python -m ovik run: the safe MV 0.125 was not written (")[:-1])


def test_a_full_disk_stops_the_run_with_the_safe_mv_the_alarm_the_checkpoint_and_a_message(plant, tmp_path):
    # The file size limit fails the log's writes as a full disk does, for this process alone;
    # the small checkpoint still fits.
    def fill_at(size):
        return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

    log = tmp_path / "run.csv"
    result = subprocess.run(command(plant, tmp_path, "--alarm", plant.node("ALARM"), "--duration", "20", "--quiet"),
                            capture_output=True, text=True, timeout=60, preexec_fn=fill_at(6000))
    assert result.returncode == 1
    assert result.stdout.startswith("stopped (log failed): ")
    assert result.stderr == f"python -m ovik run: log: cannot write {log} (File too large)\n"
    assert log.read_text(encoding="utf-8").endswith("\n")  # no row cut mid-number
    rows = read_log(log)
    assert len(rows) >= 10 and consecutive(rows) and not any(row["safe"] for row in rows)
    assert plant.read("MV") == 0.125 and plant.read("ALARM") is True
    assert load_checkpoint(tmp_path / "state.pkl").sample == len(rows)


def test_a_dangling_symbolic_link_as_the_log_is_refused_before_connecting(tmp_path, capsys):
    (tmp_path / "run.csv").symlink_to("missing.csv")
    assert run_offline(tmp_path) == 2
    assert capsys.readouterr().err == ("python -m ovik run: error: log: run.csv is a symbolic link to missing.csv, "
                                       "which does not exist; name the file itself, or remove the link\n")
    assert not (tmp_path / "missing.csv").exists()


def test_no_server_is_an_error_that_leaves_no_log(tmp_path, capsys):
    assert run_offline(tmp_path) == 1
    assert capsys.readouterr().err.startswith("python -m ovik run: endpoint: cannot connect (")
    assert not (tmp_path / "run.csv").exists()


def test_no_modbus_server_is_said_once_without_the_library_s_own_lines(tmp_path):
    # In a process of its own: pytest's log capture would hide the lines the library prints.
    result = subprocess.run([sys.executable, "-m", "ovik", *offline_arguments(tmp_path, **MODBUS)],
                            capture_output=True, text=True, timeout=30)
    assert result.returncode == 1
    assert result.stderr == "python -m ovik run: endpoint: cannot connect (no Modbus server at 127.0.0.1:9)\n"


# The points of a Modbus endpoint, for offline_arguments.
MODBUS = dict(endpoint="modbus://127.0.0.1:9", pv="hr:0:float32", mv="hr:2:float32")


def offline_arguments(folder, endpoint="opc.tcp://127.0.0.1:9", pv="ns=2;s=PV", mv="ns=2;s=MV"):
    """The arguments of ``python -m ovik run`` against a port where no server listens, its files
    in ``folder``."""
    write_config(folder / "tuned.yaml")
    return ["run", "--endpoint", endpoint, "--pv", pv, "--mv", mv, "--setpoint", "1", "--controller", "PFDLController",
            "--config", str(folder / "tuned.yaml"), "--period", "0.05", "--log", str(folder / "run.csv"),
            "--safe-mv", "0"]


def run_offline(tmp_path, *change, **points):
    """The command with ``change`` appended, in this process, from ``tmp_path``; returns its exit status."""
    with pytest.MonkeyPatch.context() as patch:
        patch.chdir(tmp_path)
        return main([*offline_arguments(Path(), **points), *change])
