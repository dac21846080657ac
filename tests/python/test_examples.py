"""Every example runs as written, with a small step count, so none can rot."""

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
SCRIPTS = sorted(EXAMPLES.glob("[0-9][0-9]_*.py"))


def test_examples_are_found():
    assert len(SCRIPTS) >= 6


@pytest.mark.parametrize("script", SCRIPTS, ids=lambda p: p.name)
def test_example_runs(script, tmp_path):
    for optional in ("numpy", "control", "distributed", "asyncua"):
        if optional in script.read_text() and importlib.util.find_spec(optional) is None:
            pytest.skip(f"{optional} is not installed")
    # Under the sanitized module these run slowly enough that a Dask worker's heartbeat can outlive
    # its scheduler and log a traceback at shutdown; both are plain Python run in the normal suite.
    for slow, what in (("ovik.run", "serves a plant over OPC UA"), ("distributed", "starts a Dask cluster")):
        if slow in script.read_text() and os.environ.get("OVIK_SKIP_SLOW") == "1":
            pytest.skip(f"slow: {what} (plain Python, run in the normal suite)")
    # A foreign working directory proves the examples find their own files.
    result = subprocess.run(
        [sys.executable, str(script), "40"], cwd=tmp_path, capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip()
    assert "Traceback" not in result.stderr


def test_pickled_controller_resumes_identically():
    script = EXAMPLES / "05_pickle_resume.py"
    result = subprocess.run([sys.executable, str(script), "60"], capture_output=True, text=True, timeout=60)
    assert "identical: True" in result.stdout


def test_initial_estimates_example_shows_the_runaway_and_the_recommended_loop_settling():
    script = EXAMPLES / "03_initial_estimates.py"
    result = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60)
    lines = {line.split(":")[0]: line for line in result.stdout.splitlines()}
    assert "ran away" in lines["PFDL seeded with pid_to_pfdl"]
    assert "y=1.000" in lines["PFDL with initial_phi = k·ts/tau = 0.060"]
    assert "y=1.000" in lines["FFDL with Z-N step factors"]


def test_tuned_parameter_file_deploys_the_same_loop(tmp_path):
    script = EXAMPLES / "08_tune_and_save.py"
    result = subprocess.run([sys.executable, str(script), "60"], cwd=tmp_path, capture_output=True, text=True,
                            timeout=60)
    assert "(same: True)" in result.stdout, result.stderr
