"""python -m ovik demo: real closed loops, a table per plant, figures when matplotlib is there."""

import math
import subprocess
import sys

import pytest

from ovik import demo

CONTROLLER_ROWS = ["CFDL", "PFDL l_u=2", "FFDL l_y=1 l_u=1", "MimoCfdl", "MimoPfdl l_u=2", "MimoFfdl l_y=1 l_u=2"]


def run_demo(*args, prelude=""):
    code = prelude + "import sys; from ovik.__main__ import main; sys.exit(main(sys.argv[1:]))"
    return subprocess.run([sys.executable, "-c", code, "demo", *args], capture_output=True, text=True, timeout=120)


def test_table_without_plot():
    result = run_demo("--no-plot", "--steps", "60", "--seed", "3")
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert "60 steps per run" in out and "seed 3" in out
    assert out.count("RMS e after 1st change") == 2
    for row in CONTROLLER_ROWS:
        assert f"  {row} " in out
    assert "figures" not in out
    assert result.stderr == ""  # a short run needs no progress line


def test_figures_written(tmp_path):
    pytest.importorskip("matplotlib")
    result = run_demo("--steps", "60", "--out", str(tmp_path / "figs"))
    assert result.returncode == 0, result.stderr
    for name in ("siso.png", "mimo.png"):
        png = tmp_path / "figs" / name
        assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_without_matplotlib_says_how_to_get_figures(tmp_path):
    result = run_demo("--steps", "40", "--out", str(tmp_path), prelude="import sys; sys.modules['matplotlib'] = None; ")
    assert result.returncode == 0, result.stderr
    assert 'pip install "ovik[plot]"' in result.stdout
    assert list(tmp_path.iterdir()) == []


def test_same_seed_same_table():
    first = run_demo("--no-plot", "--steps", "50", "--seed", "7").stdout
    second = run_demo("--no-plot", "--steps", "50", "--seed", "7").stdout
    strip = lambda text: [line.rsplit(maxsplit=1)[0] for line in text.splitlines() if line.strip()]  # noqa: E731
    assert strip(first) == strip(second)  # all but the timing column


@pytest.mark.parametrize("scenario", demo.SCENARIOS, ids=lambda s: s.key)
def test_every_controller_tracks(scenario):
    # The README quotes these loops as tracking well; keep them honest.
    for loop in scenario.loops:
        run = demo.run_loop(scenario, loop, steps=1000, noise=demo.DEFAULT_NOISE, seed=0)
        measures = demo.measure(run)
        assert measures.rms_after_change < 0.17, loop.name
        assert not run.response.diverged and len(run.response.phi) == 1000


def test_tune_adds_a_row_per_controller():
    # A budget the first candidate's runs (every perturbed copy, every noise realisation) fit in
    # also on a slow machine or under a sanitizer: a shorter one is refused as too short.
    result = run_demo("--no-plot", "--steps", "40", "--tune", "--tune-seconds", "2")
    assert result.returncode == 0, result.stderr
    for row in CONTROLLER_ROWS:
        assert f"  {row} tuned " in result.stdout
        assert f"  {row} tuned: rho=" in result.stdout
    lines = result.stdout.splitlines()
    headers = [i for i, line in enumerate(lines) if "RMS e after 1st change" in line]
    for i in headers:  # a hand-tuned and a tuned row per controller, in the header's columns
        assert [len(row) for row in lines[i + 2:i + 8]] == [len(lines[i])] * 6


@pytest.mark.parametrize(
    "args, message",
    [
        (["--steps", "1"], "argument --steps: must be at least 2"),
        (["--seed", "-1"], "argument --seed: must be a whole number >= 0"),
        (["--noise", "-0.1"], "argument --noise: must be a finite number >= 0"),
        (["--tune", "--tune-seconds", "0"], "argument --tune-seconds: must be a finite number > 0"),
        (["--out", "{file}"], "argument --out: '{file}' is a file; the figures go into a folder"),
    ],
    ids=["steps", "seed", "noise", "tune-seconds", "out-a-file"],
)
def test_bad_arguments_refused_before_any_run(tmp_path, args, message):
    file = tmp_path / "figures"
    file.write_text("the user's own file\n")
    result = run_demo(*(arg.format(file=file) for arg in args))
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.endswith(f"python -m ovik demo: error: {message.format(file=file)}\n")
    assert file.read_text() == "the user's own file\n"


def test_coupled_plant_follows_its_equations():
    plant = demo.CoupledPlant()
    plant.step([0.2, -0.1])
    plant.step([0.3, 0.1])
    y1, y2 = 0.7 * 0.2 + 0.7 * 0.1, 0.8 * math.sin(0.2) - 0.09
    expected_y1 = 0.9 * y1 + 0.7 * 0.3 + 0.3 * math.sin(0.2) - 0.7 * 0.1 + 0.6 * -0.1
    expected_y2 = 0.3 * 0.0 * y2 + 0.8 * math.sin(0.3) + 0.1 * 0.2 + 0.9 * 0.1 + 0.2 * -0.1 + 0.1 * 0.01
    assert plant.output() == pytest.approx([expected_y1, expected_y2])
