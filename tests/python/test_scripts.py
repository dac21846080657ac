"""The set-up and test commands: their usage, their refusal of an unknown argument, and the stage
runner behind scripts/test.sh. Each script is run from a copy in an empty folder, so that a
script that ignored its arguments would set up or test nothing of this checkout."""

import re
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
STAGE_RUNNER = ROOT / "scripts" / "lib" / "stages.sh"


def copied(tmp_path: Path, *scripts: str) -> Path:
    for script in scripts:
        (tmp_path / script).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(ROOT / script, tmp_path / script)
    return tmp_path


def run(folder: Path, script: str, *args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(["bash", str(folder / script), *args], cwd=folder, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=120)


def test_setup_help_prints_its_usage_and_sets_up_nothing(tmp_path):
    folder = copied(tmp_path, "scripts/setup.sh")
    result = run(folder, "scripts/setup.sh", "--help")
    assert result.returncode == 0, result.stderr
    for mode in ("--docs", "--test", "--help"):
        assert f"scripts/setup.sh {mode}" in result.stdout
    assert sorted(path.name for path in folder.iterdir()) == ["scripts"]


@pytest.mark.parametrize("args", [("--tset",), ("--test", "--tset")])
def test_setup_refuses_an_unknown_argument_by_name(tmp_path, args):
    folder = copied(tmp_path, "scripts/setup.sh")
    result = run(folder, "scripts/setup.sh", *args)
    assert result.returncode == 2
    assert "--tset" in result.stderr
    assert sorted(path.name for path in folder.iterdir()) == ["scripts"]


def listed_stages(folder: Path) -> list[str]:
    result = run(folder, "scripts/test.sh", "--list")
    assert result.returncode == 0, result.stderr
    return [line.split()[0] for line in result.stdout.splitlines()]


def test_test_list_names_every_stage_the_script_defines(tmp_path):
    folder = copied(tmp_path, "scripts/test.sh", "scripts/lib/stages.sh")
    defined = re.findall(r"^stage_(\w+)\(\)", (ROOT / "scripts" / "test.sh").read_text(), re.MULTILINE)
    stages = listed_stages(folder)
    assert sorted(name.replace("-", "_") for name in stages) == sorted(defined)
    assert {"cpp", "python"} <= set(stages)
    help_text = run(folder, "scripts/test.sh", "--help").stdout
    assert "scripts/test.sh STAGE..." in help_text and all(name in help_text for name in stages)


@pytest.mark.parametrize(("args", "named"), [(["pyhton"], "pyhton"), (["cpp", "--frob"], "--frob"),
                                             (["--jobs", "0"], "--jobs")])
def test_test_refuses_an_unknown_stage_or_option_by_name(tmp_path, args, named):
    folder = copied(tmp_path, "scripts/test.sh", "scripts/lib/stages.sh")
    result = run(folder, "scripts/test.sh", *args)
    assert result.returncode == 2
    assert f"'{named}'" in result.stderr or f"{named} " in result.stderr
    assert sorted(path.name for path in folder.iterdir()) == ["scripts"]


def run_stages(tmp_path: Path, jobs: int, stages: str, *args: str) -> subprocess.CompletedProcess[str]:
    """run_stages from scripts/lib/stages.sh over the stage functions defined in `stages`;
    files in tmp_path/flags let stages wait for one another (WAIT_FOR NAME, MARK NAME)."""
    options, names = (args[:2], args[2:]) if args[0] == "--start-first" else ((), args)
    script = f"""
set -euo pipefail
source {STAGE_RUNNER}
flags={tmp_path}/flags
mkdir -p "$flags"
MARK() {{ touch "$flags/$1"; }}
WAIT_FOR() {{ until [[ -e $flags/$1 ]]; do sleep 0.01; done; }}
declare -A stage_title=([first]="the first stage")
{stages}
run_stages {" ".join(options)} {jobs} {tmp_path}/logs {" ".join(names)}
"""
    # A stage that waits for one that never starts would wait for ever.
    return subprocess.run(["bash", "-c", script], capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=30)


# Run side by side, the two stages' lines alternate as they are written: first-1, second-1, first-2.
# The second ends first.
INTERLEAVING_STAGES = """
stage_first() { echo first-1; MARK first-1; WAIT_FOR second-1; echo first-2; WAIT_FOR second-2; echo "2 passed in 0.01s"; }
stage_second() { WAIT_FOR first-1; echo second-1; MARK second-1; echo second-2; MARK second-2; false; echo after-false; }
"""


def test_stages_side_by_side_keep_each_output_together_and_name_the_failure(tmp_path):
    result = run_stages(tmp_path, 2, INTERLEAVING_STAGES, "first", "second")
    assert result.returncode == 1
    lines = result.stdout.splitlines()
    first, second = lines.index("first-1"), lines.index("second-1")
    assert lines[first:first + 3] == ["first-1", "first-2", "2 passed in 0.01s"]
    assert lines[second:second + 2] == ["second-1", "second-2"]
    assert "after-false" not in result.stdout  # a stage stops at its first failing command
    assert re.search(r"^=== first: the first stage \(ok, 0:\d\d\)$", result.stdout, re.MULTILINE)
    assert re.search(r"^=== second \(FAILED with status 1, 0:\d\d\)$", result.stdout, re.MULTILINE)
    summary = next(line for line in lines if line.startswith("=== 2 stages"))
    assert "2 at a time" in summary and "FAILED: second" in summary
    # The table keeps the order given, whichever stage ended first.
    assert re.fullmatch(r"ok +\d+:\d\d +first +2 passed in 0\.01s", lines[-2])
    assert re.fullmatch(r"FAILED +\d+:\d\d +second +second-2", lines[-1])
    assert (tmp_path / "logs" / "first.log").read_text() == "first-1\nfirst-2\n2 passed in 0.01s\n"


def test_the_stage_to_start_first_starts_before_the_others(tmp_path):
    stages = """
stage_first() { WAIT_FOR last-started; }
stage_second() { :; }
stage_last() { MARK last-started; echo "4 passed"; }
"""
    result = run_stages(tmp_path, 2, stages, "--start-first", "last", "first", "second", "last")
    assert result.returncode == 0, result.stdout + result.stderr
    assert [line.split()[2] for line in result.stdout.splitlines()[-3:]] == ["first", "second", "last"]
    assert re.fullmatch(r"ok +\d+:\d\d +last +4 passed", result.stdout.splitlines()[-1])


def test_stages_one_at_a_time_run_on_after_a_failure(tmp_path):
    stages = """
stage_broken() { echo broken-1; false; echo after-false; }
stage_first() { echo first-1; echo "3 passed in 0.01s"; }
"""
    result = run_stages(tmp_path, 1, stages, "broken", "first")
    assert result.returncode == 1
    assert "FAILED: broken" in result.stdout and "after-false" not in result.stdout
    assert re.fullmatch(r"ok +\d+:\d\d +first +3 passed in 0\.01s", result.stdout.splitlines()[-1])


def test_a_single_stage_streams_its_output(tmp_path):
    stages = 'stage_first() { echo first-1; MARK first-1; echo "1 passed"; }'
    result = run_stages(tmp_path, 4, stages, "first")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[:3] == ["", "=== first: the first stage", "first-1"]
    assert "at a time" not in result.stdout


def test_stages_that_all_pass_pass(tmp_path):
    result = run_stages(tmp_path, 2, 'stage_first() { echo "1 passed"; }\nstage_second() { :; }', "first", "second")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "all passed" in result.stdout
