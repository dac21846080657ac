"""Response.plot: it draws and saves, and leaves matplotlib's backend to the user."""

import subprocess
import sys

import numpy as np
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


def test_an_estimate_that_stands_still_shows_its_values_not_an_offset():
    import matplotlib

    matplotlib.use("Agg")
    from ovik.sim.analysis.response import Response

    k = np.arange(200, dtype=np.float64)
    phi = (12.5170 + 1e-4 * np.exp(-k / 50.0)).reshape(-1, 1)  # moves only in its fifth digit
    response = Response(y=np.ones(200), r=np.ones(200), u=np.zeros(200), phi=phi, steps=200, diverged_at=None,
                        estimate_labels=("φ",))
    figure = response.plot()
    figure.canvas.draw()
    estimate = figure.axes[2]
    assert estimate.yaxis.get_offset_text().get_text() == ""
    assert all(label.get_text().startswith("12.51") for label in estimate.get_yticklabels() if label.get_text())


def test_the_sensitivity_curve_labels_its_log_axis_with_plain_numbers():
    import matplotlib

    matplotlib.use("Agg")
    from ovik.sim.tuning.robustness import Sensitivity

    gains = np.linspace(0.5, 1.5, 21)
    figure = Sensitivity(gains, {"every input": 110.0 + 20.0 * (gains - 1.0) ** 2}).plot()
    figure.canvas.draw()
    ax = figure.axes[0]
    shown = [label.get_text() for label in ax.get_yticklabels(minor=True) + ax.get_yticklabels() if label.get_text()]
    assert shown and all(text.replace(".", "").isdigit() for text in shown), shown  # "120", not "1.2×10²"
