"""python -m ovik tune, end to end in a fresh interpreter."""

import os
import re
import subprocess
import sys

import pytest

import ovik
from ovik.__main__ import main
from ovik.pid import PID, read_pid_file
from ovik.sim import step_test
from ovik.sim.tuning.tuner import TuneResult
from plants_and_references import TwoByTwoPlant

PLANT_MODULE = '''
import math
import signal

class Plant:
    def __init__(self):
        self.y, self.inputs = 0.0, [0.0, 0.0]

    def output(self):
        return self.y

    def step(self, u):
        self.y = 0.8 * self.y + 0.5 * math.tanh(self.inputs[0])
        self.inputs = [self.inputs[1], u]

def reference(k):
    return 1.0 if (k // 50) % 2 == 0 else 0.0

class NanPlant:
    def __init__(self):
        self.k = 0

    def output(self):
        return float("nan") if self.k >= 20 else 0.0

    def step(self, u):
        self.k += 1

class SlowerPlant(Plant):
    def step(self, u):
        super().step(0.5 * u)

def load(k):
    return 0.2 if k >= 50 else 0.0

steps_taken = [0]

class InterruptedPlant(Plant):
    """Presses Ctrl-C once, in the 30th closed-loop run of 200 samples."""

    def step(self, u):
        steps_taken[0] += 1
        if steps_taken[0] == 30 * 200:
            signal.raise_signal(signal.SIGINT)
        super().step(u)
'''
EXISTING = "the user's own file\n"


def run_cli(tmp_path, *args):
    (tmp_path / "myplant.py").write_text(PLANT_MODULE)
    path = os.pathsep.join(filter(None, [str(tmp_path), os.environ.get("PYTHONPATH")]))
    # In process unless a test asks for workers, as tune runs in the other tests
    workers = () if "--workers" in args else ("--workers", "1")
    return subprocess.run([sys.executable, "-m", "ovik", "tune", *args, *workers], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120, env={**os.environ, "PYTHONPATH": path})


def test_tunes_writes_the_parameter_file_and_the_figures(tmp_path):
    result = run_cli(tmp_path, "--plant", "myplant:Plant", "--reference", "myplant:reference",
                     "--controller", "PFDLController", "--fixed", "l_u=2", "--fixed", "u_max=3",
                     "--steps", "200", "--max-evaluations", "40", "--out", "params.yaml", "--figure", "tuned.png",
                     "--extra-dead-time", "1", "--sensitivity", "sensitivity.png")
    assert result.returncode == 0, result.stderr
    assert "PFDLController tuned in" in result.stdout
    assert re.search(r"^  iae \+ 1 × input swing = \S+ worst case \(input gain ±10 %, 1 more sample\(s\) of dead time\), \S+ nominal$",
                     result.stdout, flags=re.M)
    assert re.search(r"^  iae \+ 1 × input swing = \S+ at worst between those gains$", result.stdout, flags=re.M)
    params = ovik.load_config_from_yaml(True, str(tmp_path / "params.yaml"))
    assert (params[6], params[10]) == (2, 3.0)  # L_u and u_max as fixed
    assert f"  rho = {params[2]!r}" in result.stdout
    for figure in ("tuned.png", "sensitivity.png"):
        assert (tmp_path / figure).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_every_search_option_reaches_tune(tmp_path):
    result = run_cli(tmp_path, "--plant", "myplant:Plant", "--plant", "myplant:SlowerPlant", "--aggregate", "worst",
                     "--reference", "myplant:reference", "--controller", "CFDLController", "--steps", "100",
                     "--bounds", "rho=0.2,0.3", "--effort-weight", "0.1", "--chatter-weight", "0", "--noise", "0.01",
                     "--disturbance", "myplant:load", "--disturbance-at", "output", "--seed", "3",
                     "--max-evaluations", "30")
    assert result.returncode == 0, result.stderr
    assert "30 evaluations of 100 samples (stopped by max_evaluations)" in result.stdout
    rho = float(result.stdout.split("  rho = ")[1].split()[0])
    assert 0.2 <= rho <= 0.3
    assert re.search(r"^  iae \+ 0\.1 × input variation = \S+ median, \S+ at worst nominal on 10 noise seeds the "
                     r"search did not use$", result.stdout, flags=re.M)  # the score's spread on fresh noise


@pytest.mark.parametrize("options, name", [
    ([], "iae + 1 × input swing"),
    (["--chatter-weight", "0"], "iae"),
    (["--objective", "ise", "--effort-weight", "0.5"], "ise + 0.5 × input variation + 1 × input swing"),
])
def test_the_score_is_named_by_what_it_adds_up(options, name, capsys):
    # The summary line's IAE is the objective alone: a score printed as "iae" would contradict it.
    status = main(["tune", "--plant", "plants_and_references:DelayedTanh",
                   "--reference", "plants_and_references:square_wave",
                   "--controller", "CFDLController", "--steps", "100", "--max-evaluations", "10", *options])
    assert status == 0
    assert re.search(rf"^  {re.escape(name)} = \S+ worst case \(input gain ±10 %\), \S+ nominal$",
                     capsys.readouterr().out, flags=re.M)


@pytest.mark.parametrize("ratio, noted", [(3.7, True), (1.05, False)])
def test_a_loop_that_breaks_between_the_gains_it_was_tuned_for_is_named(ratio, noted, monkeypatch, capsys):
    # No loop the search returns is known to break at the finer gains; stand one in.
    monkeypatch.setattr(TuneResult, "worst_between_gains", lambda self: ratio * self.score)
    status = main(["tune", "--plant", "plants_and_references:DelayedTanh",
                   "--reference", "plants_and_references:square_wave",
                   "--controller", "CFDLController", "--steps", "100", "--max-evaluations", "10"])
    assert status == 0
    note = ("note: between the gains it was tuned for, the loop scores up to 3.7× its worst case at them; "
            "look at its sensitivity curve (--sensitivity)")
    assert (note in capsys.readouterr().out.splitlines()) == noted


@pytest.mark.parametrize(
    "args, message",
    [
        (["--plant", "myplant:Plant", "--controller", "CFDLController", "--bounds", "rho=0.1"],
         "argument --bounds: expected NAME=LOW,HIGH, got 'rho=0.1'"),
        (["--plant", "myplant:Nothing", "--controller", "CFDLController"],
         "argument --plant: cannot load 'myplant:Nothing'"),
        (["--plant", "myplant:Plant", "--controller", "PFDLController", "--fixed", "l_u=0"],
         "python -m ovik tune: error: fixed: PFDLController refuses {'l_u': 0}: PFDL 要求 l_y == 0 且 l_u >= 1\n"),
        (["--plant", "myplant:Plant", "--controller", "MimoCfdlController", "--fixed", "dim=1", "--out", "p.yaml"],
         "python -m ovik tune: error: --out writes single-loop parameters; MimoCfdlController has none to write\n"),
        (["--plant", "myplant:Plant", "--controller", "CFDLController", "--steps", "1000000000000"],
         "python -m ovik tune: error: steps must fit in memory: 1000000000000 samples take at least 4e+05 GB (400 "
         "bytes each), more than the "),
    ],
    ids=["bad-bounds", "unknown-plant", "refused-order", "multi-loop-parameter-file", "steps-beyond-memory"],
)
def test_bad_arguments_are_usage_errors(tmp_path, args, message):
    result = run_cli(tmp_path, "--reference", "myplant:reference", *args)
    assert result.returncode == 2
    assert message in result.stderr and "Traceback" not in result.stderr


def test_a_search_without_success_writes_nothing_and_fails(tmp_path):
    (tmp_path / "existing.yaml").write_text(EXISTING)
    result = run_cli(tmp_path, "--plant", "myplant:NanPlant", "--reference", "myplant:reference",
                     "--controller", "PFDLController", "--max-evaluations", "20", "--out", "existing.yaml",
                     "--figure", "tuned.png")
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr.startswith("python -m ovik tune: the search found nothing: no candidate completed its "
                                    "closed loops (20 ran); the first failures:\n")
    assert "diverged at sample k = 20" in result.stderr and "Traceback" not in result.stderr
    assert (tmp_path / "existing.yaml").read_text() == EXISTING
    assert sorted(path.name for path in tmp_path.iterdir()) == ["existing.yaml", "myplant.py"]


@pytest.mark.parametrize("save_partial", [False, True])
def test_ctrl_c_prints_the_best_so_far_and_exits_130(tmp_path, save_partial):
    (tmp_path / "existing.yaml").write_text(EXISTING)
    result = run_cli(tmp_path, "--plant", "myplant:InterruptedPlant", "--reference", "myplant:reference",
                     "--controller", "CFDLController", "--steps", "200", "--max-evaluations", "1000",
                     "--out", "existing.yaml", *(["--save-partial"] if save_partial else []))
    assert result.returncode == 130, result.stderr
    assert "(stopped by interrupted)" in result.stdout and "  iae + 1 × input swing = " in result.stdout
    assert "between those gains" not in result.stdout  # no more loops after Ctrl-C
    written = (tmp_path / "existing.yaml").read_text()
    if save_partial:
        assert ovik.load_config_from_yaml(True, str(tmp_path / "existing.yaml"))
    else:
        assert written == EXISTING
        assert "nothing written (--save-partial writes a partial result)" in result.stdout


@pytest.mark.parametrize("option", ["--out", "--figure", "--fit-figure"])
def test_a_missing_folder_is_refused_before_the_search(tmp_path, option):
    result = run_cli(tmp_path, "--plant", "myplant:Plant", "--reference", "myplant:reference",
                     "--controller", "CFDLController", option, "missing/file")
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == f"python -m ovik tune: error: {option}: the folder 'missing' does not exist\n"


@pytest.mark.parametrize(
    "option, path, message",
    [
        ("--out", "folder", "--out: 'folder' is a folder"),
        ("--figure", "folder", "--figure: 'folder' is a folder"),
        ("--figure", "tuned", "--figure: 'tuned' names no image format: end it in .png, .svg, .pdf or another "
                              "suffix matplotlib writes"),
        ("--sensitivity", "curve.txt", "--sensitivity: 'curve.txt' names no image format: end it in .png, .svg, "
                                       ".pdf or another suffix matplotlib writes"),
        ("--fit-figure", "fit.yaml", "--fit-figure: 'fit.yaml' names no image format: end it in .png, .svg, .pdf "
                                     "or another suffix matplotlib writes"),
    ],
    ids=["out-folder", "figure-folder", "figure-without-suffix", "sensitivity-text", "fit-figure-yaml"],
)
def test_an_output_that_cannot_be_written_is_refused_before_the_search(tmp_path, option, path, message):
    (tmp_path / "folder").mkdir()
    result = run_cli(tmp_path, "--plant", "myplant:Plant", "--reference", "myplant:reference",
                     "--controller", "CFDLController", "--max-evaluations", "5", "--out", "params.yaml",
                     option, path)
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == f"python -m ovik tune: error: {message}\n"
    assert sorted(entry.name for entry in tmp_path.iterdir()) == ["folder", "myplant.py"]


def write_log(path, u, y, bad=()):
    """A loop runner's log: time, pv, sp, mv and a flag column."""
    lines = ["time,pv,sp,mv,bad"] + [f"{0.1 * k:.1f},{float(y[k])!r},0.0,{float(u[k])!r},{int(k in bad)}"
                                     for k in range(len(u))]
    path.write_text("\n".join(lines) + "\n")


def test_tunes_from_a_logged_step_test(tmp_path, noisy_log):
    write_log(tmp_path / "log.csv", *noisy_log, bad=range(0, 5))
    result = run_cli(tmp_path, "--data", "log.csv", "--u", "mv", "--y", "pv", "--drop-flagged",
                     "--controller", "PFDLController", "--steps", "200", "--max-evaluations", "20",
                     "--out", "params.yaml", "--figure", "tuned.png", "--fit-figure", "fit.png")
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("identified from 1000 samples from log.csv; kept data rows 6–1000, the longest "
                                    "stretch with no bad flag set (5 rows left out):\npolynomial NARX, 1 loop(s), "
                                    "from 995 samples;")
    assert " worst case (the identified models, input gain ±30 %), " in result.stdout  # the margin from data
    u_min, u_max = float(noisy_log[0][5:].min()), float(noisy_log[0][5:].max())
    params = ovik.load_config_from_yaml(True, str(tmp_path / "params.yaml"))
    assert (params[9], params[10]) == (u_min, u_max)  # the logged input range bounds the input
    for figure in ("tuned.png", "fit.png"):
        assert (tmp_path / figure).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_a_multi_loop_controller_from_data_keeps_the_input_gain_margin(tmp_path):
    # Its inputs have no bounds: a margin is what keeps its search from loops that suit every
    # identified model by driving the inputs where the log never went.
    u, y = step_test(TwoByTwoPlant, 1000, -1.0, 1.0, noise=0.01, seed=4)
    lines = ["mv0,mv1,pv0,pv1"] + [",".join(repr(float(v)) for v in (*u[k], *y[k])) for k in range(len(u))]
    (tmp_path / "log.csv").write_text("\n".join(lines) + "\n")
    result = run_cli(tmp_path, "--data", "log.csv", "--u", "mv0", "--u", "mv1", "--y", "pv0", "--y", "pv1",
                     "--controller", "MimoPfdlController", "--steps", "100", "--max-evaluations", "4")
    assert result.returncode == 0, result.stderr
    assert " worst case (the identified models, input gain ±30 %), " in result.stdout


@pytest.mark.parametrize(
    "args, message",
    [
        (["--u", "mv", "--y", "level"], "python -m ovik tune: error: y: no column 'level' in log.csv; its columns are "
                                       "time, pv, sp, mv, bad\n"),
        (["--u", "mv", "--y", "pv", "--plant", "myplant:Plant"], "python -m ovik tune: error: give either --plant or "
                                                                  "--data\n"),
        (["--u", "mv", "--y", "pv", "--u", "sp", "--y", "time", "--controller", "MimoPfdlController"],
         "python -m ovik tune: error: u column 1 never moves"),
        (["--u", "mv", "--y", "pv", "--u", "sp", "--y", "time"],
         "python -m ovik tune: error: --controller PFDLController is a single-loop controller, but --u and --y name "
         "2 loops: use MimoCfdlController, MimoPfdlController or MimoFfdlController\n"),
        (["--u", "mv", "--y", "pv", "--controller", "MimoPfdlController"],
         "python -m ovik tune: error: --controller MimoPfdlController is a multi-loop controller, but --u and --y "
         "name one loop: use CFDLController, PFDLController or FFDLController\n"),
        (["--u", "mv", "--y", "pv", "--fixed", "u_min=5", "--fixed", "u_max=1"],
         "python -m ovik tune: error: fixed: PFDLController refuses {'u_min': 5, 'u_max': 1}: u_min 不能大于 u_max\n"),
        (["--u", "mv", "--y", "pv", "--gain-margin", "1.5"], "python -m ovik tune: error: gain_margin must be below 1, "
                                                             "so that the input gain 1 − gain_margin stays positive, "
                                                             "got 1.5\n"),
        (["--u", "mv", "--y", "pv", "--time-budget", "0"], "python -m ovik tune: error: time_budget must be a "
                                                           "positive number of seconds, got 0.0\n"),
        (["--u", "mv", "--y", "pv", "--noise", "-0.1"], "python -m ovik tune: error: noise must be a finite standard "
                                                       "deviation >= 0, got -0.1\n"),
        (["--u", "mv", "--y", "pv", "--seed", "-1"], "python -m ovik tune: error: seed must be a whole number >= 0, "
                                                     "got -1\n"),
    ],
    ids=["missing-column", "plant-and-data", "still-input", "single-loop-controller-two-loops",
         "multi-loop-controller-one-loop", "refused-fixed", "gain-margin", "time-budget", "noise", "seed"],
)
def test_bad_data_arguments_are_usage_errors(tmp_path, noisy_log, args, message):
    write_log(tmp_path / "log.csv", *noisy_log)
    result = run_cli(tmp_path, "--data", "log.csv", "--controller", "PFDLController", *args)
    assert result.returncode == 2
    assert message in result.stderr and "Traceback" not in result.stderr
    assert "identified" not in result.stdout  # named before the plant is identified, not after


@pytest.mark.parametrize("accept", [False, True])
def test_a_poor_fit_is_not_tuned_on_unless_accepted(tmp_path, accept):
    # Noise twice the output's own swing: the identified model's held-out fit is about 50 %.
    u, y = step_test(TwoByTwoPlant, 800, -1.0, 1.0, noise=0.4, seed=1)
    write_log(tmp_path / "log.csv", u[:, 0], y[:, 0])
    result = run_cli(tmp_path, "--data", "log.csv", "--u", "mv", "--y", "pv", "--controller", "PFDLController",
                     "--steps", "100", "--max-evaluations", "4", *(["--accept-poor-fit"] if accept else []))
    fit = re.search(r"held-out fit is (\d+\.\d) %", result.stdout + result.stderr)
    assert fit is not None and float(fit[1]) < 70.0, result.stdout + result.stderr
    assert "fit figure: log.fit.png\n" in result.stdout and (tmp_path / "log.fit.png").read_bytes()[:4] == b"\x89PNG"
    assert "Warning" not in result.stderr and "Traceback" not in result.stderr
    if accept:
        assert result.returncode == 0, result.stderr
        assert f"note: the identified model's held-out fit is {fit[1]} %, below 70 %; tuning on it as " \
               f"--accept-poor-fit asks\n" in result.stdout
    else:
        assert result.returncode == 1 and "tuned in" not in result.stdout
        assert result.stderr == (f"python -m ovik tune: not tuned: the identified model's held-out fit is {fit[1]} %, "
                                 f"below 70 %: a controller tuned on it may not suit the plant. Look at the fit figure "
                                 f"(log.fit.png); log a test that moves the input more, or one per operating region, "
                                 f"or pass --accept-poor-fit to tune on this model anyway\n")


def test_a_frozen_estimator_is_said_in_the_report_with_every_parameter_on_a_bound(capsys):
    status = main(["tune", "--plant", "plants_and_references:SlowDeadTimePlant", "--reference", "plants_and_references:high_then_low",
                   "--controller", "PFDLController", "--steps", "400", "--max-evaluations", "300"])
    captured = capsys.readouterr()
    assert status == 0 and "Warning" not in captured.err
    note = [line for line in captured.out.splitlines() if line.startswith("note: on a bound")]
    assert note == ["note: on a bound of the search: mu (upper); the estimator hardly learns there: the tuned "
                    "controller is a fixed linear controller, with no adaptation (to ask for adaptation, tune for "
                    "several --plant that span the operating points, --aggregate worst)"]


@pytest.mark.parametrize(
    "args, message",
    [
        (["--y", "pv"], "python -m ovik tune: error: --data needs --u: the logged input column (e.g. --u mv --y pv)\n"),
        (["--u", "mv"], "python -m ovik tune: error: --data needs --y: the logged output column (e.g. --u mv --y pv)\n"),
        (["--u", "mv", "--y", "pv", "--max-log-bytes", "100"], "python -m ovik tune: error: data: log.csv has "),
        (["--u", "mv", "--y", "pv", "--degree", "4", "--output-lags", "9", "--max-dead-time", "30"],
         "python -m ovik tune: error: too few samples for the orders asked: 1000, but degree=4, output_lags=9, "
         "input_lags=3, max_dead_time=30 need at least "),
        (["--u", "mv", "--y", "pv", "--ensemble", "0"], "python -m ovik tune: error: ensemble must be an int >= 1, "
                                                       "got 0\n"),
    ],
    ids=["no-u", "no-y", "log-too-large", "orders", "ensemble"],
)
def test_the_identification_options_reach_identify(tmp_path, noisy_log, args, message):
    write_log(tmp_path / "log.csv", *noisy_log)
    result = run_cli(tmp_path, "--data", "log.csv", "--controller", "PFDLController", *args)
    assert result.returncode == 2 and message in result.stderr and "Traceback" not in result.stderr


def test_a_device_as_the_log_is_a_usage_error_not_a_traceback(tmp_path):
    result = run_cli(tmp_path, "--data", "/dev/zero", "--u", "mv", "--y", "pv", "--controller", "PFDLController")
    assert result.returncode == 2
    assert result.stderr == ("python -m ovik tune: error: data: /dev/zero is not a regular file (a device); copy the "
                             "log into a file first\n")


STRUCTURES_TABLE = re.compile(r"iae \+ 1 × input swing, worst case \((?P<covers>[^)]*)\), of every structure "
                              r"searched; ratio to the PID's\n  structure +score +ratio\n(?P<rows>(  .*\n)+)"
                              r"the best structure, (?P<best>[^,]+), is (better|no better) than the PID tuned on "
                              r"the same score: (?P<ratio>[0-9.]+) × its score\n")


@pytest.mark.parametrize("data", [False, True])
def test_auto_prints_every_structure_and_the_pid_with_their_ratios(tmp_path, noisy_log, data):
    if data:
        write_log(tmp_path / "log.csv", *noisy_log)
        source = ["--data", "log.csv", "--u", "mv", "--y", "pv"]
    else:
        source = ["--plant", "myplant:Plant", "--reference", "myplant:reference"]
    result = run_cli(tmp_path, *source, "--controller", "auto", "--steps", "200", "--max-evaluations", "600",
                     "--workers", "2", "--out", "params.yaml")
    assert result.returncode == 0, result.stderr
    table = STRUCTURES_TABLE.search(result.stdout)
    assert table is not None, result.stdout
    rows = [line.split() for line in table["rows"].splitlines()]
    assert len(rows) == 13 and rows[-1][:2] == ["PID", "(baseline)"] and float(rows[-1][-1]) == 1.0
    scores = [float(row[-2]) for row in rows[:-1]]
    assert scores == sorted(scores) and " ".join(rows[0][:-2]) == table["best"]
    assert float(table["ratio"]) == pytest.approx(scores[0] / float(rows[-1][-2]), abs=1e-3)
    assert ovik.load_config_from_yaml(True, str(tmp_path / "params.yaml"))  # the best structure's file


def test_a_pid_is_tuned_and_written_as_its_own_file(tmp_path):
    result = run_cli(tmp_path, "--plant", "myplant:Plant", "--reference", "myplant:reference", "--controller", "PID",
                     "--steps", "200", "--max-evaluations", "100", "--out", "pid.yaml")
    assert result.returncode == 0, result.stderr
    assert PID(**read_pid_file(tmp_path / "pid.yaml")).gain > 0 and "  gain = " in result.stdout
