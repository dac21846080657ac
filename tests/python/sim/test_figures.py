"""Response.plot: it draws and saves, and leaves matplotlib's backend to the user."""

import subprocess
import sys

import pytest

pytest.importorskip("matplotlib")

KEEPS_BACKEND = """
import matplotlib
matplotlib.use("svg")
import ovik
from ovik.sim import simulate
from ovik.sim.plants import FirstOrderDeadTime
simulate(ovik.CFDLController(), FirstOrderDeadTime, [1.0] * 20, 20).plot("run", path="run.png")
print(matplotlib.get_backend())
"""


def test_plot_saves_and_keeps_the_users_backend(tmp_path):
    result = subprocess.run([sys.executable, "-c", KEEPS_BACKEND], cwd=tmp_path, capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "svg\n"
    assert (tmp_path / "run.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert [path.name for path in tmp_path.iterdir()] == ["run.png"]  # no temporary file left


@pytest.mark.parametrize("name", ["run", "run.txt"])
def test_a_path_without_an_image_suffix_is_named_and_nothing_is_left(tmp_path, name):
    from matplotlib import pyplot as plt

    import ovik
    from ovik.sim import simulate
    from ovik.sim.plants import FirstOrderDeadTime

    response = simulate(ovik.CFDLController(), FirstOrderDeadTime, [1.0] * 20, 20)
    with pytest.raises(ValueError) as raised:
        response.plot("run", path=tmp_path / name)
    assert str(raised.value) == (f"path: {str(tmp_path / name)!r} names no image format: end it in .png, .svg, "
                                 f".pdf or another suffix matplotlib writes")
    assert list(tmp_path.iterdir()) == [] and plt.get_fignums() == []
