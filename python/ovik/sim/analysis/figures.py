"""Figures of closed-loop runs, one column per run, drawn to be read: the reference in its own
colour above the output, one y-range per row, each run's IAE in its column title, legends outside
the plotting area; and the sensitivity curve. Needs matplotlib (imported here only), and leaves
its backend to the user: only the command line and the demo choose one.
"""

from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np
from matplotlib import pyplot as plt
from matplotlib.axes import Axes
from matplotlib.backend_bases import FigureCanvasBase
from matplotlib.figure import Figure

from ovik._files import replacing

if TYPE_CHECKING:
    from ovik.sim.analysis.response import Response
    from ovik.sim.tuning.robustness import Sensitivity

__all__ = ["Column", "draw_columns", "draw_sensitivity", "image_format", "save"]

DPI = 150
REFERENCE_COLOURS = ("black", "dimgray")
OUTPUT_COLOURS = ("tab:blue", "tab:orange")


@dataclass(frozen=True)
class Column:
    response: "Response"
    title: str
    layer: int = 0
    """For a multi-loop controller: the estimate layer shown."""
    layer_name: str = ""
    """What that layer is, for the panel's label (by default its number)."""


def draw_columns(columns: list[Column], suptitle: str, mark_at: int | None = None, mark_label: str = "") -> Figure:
    """One column per run: reference and output, input, estimate, over time in seconds when the
    run's sample time is known. ``mark_at`` draws a vertical line at that sample in every panel
    (e.g. where the plant changes)."""
    figure, axes = plt.subplots(3, len(columns), figsize=(4.4 * len(columns) + 1.6, 8.0), sharex=True,
                                sharey="row", squeeze=False, layout="constrained")
    if suptitle:
        figure.suptitle(suptitle, fontsize="large")
    for index, column in enumerate(columns):
        top, middle, bottom = (axes[row][index] for row in range(3))
        _draw_signals(top, middle, column.response)
        _draw_estimate(bottom, column)
        metrics = column.response.metrics
        status = f"diverged at k = {column.response.diverged_at}" if column.response.diverged else f"IAE {metrics.iae:.2f}"
        top.set_title(f"{column.title}\n{status}" if column.title else status)
        dt = column.response.dt
        bottom.set_xlabel("sample k" if dt is None else "time (s)")
        mark = None if mark_at is None else mark_at * (1.0 if dt is None else dt)
        for ax in (top, middle, bottom):
            ax.grid(True, linewidth=0.4, alpha=0.6)
            if mark is not None:
                ax.axvline(mark, color="tab:red", linewidth=1.0, linestyle=":", zorder=4)
        if mark is not None and mark_label:
            top.annotate(mark_label, xy=(mark, 1.0), xycoords=("data", "axes fraction"), xytext=(3, -3),
                         textcoords="offset points", ha="left", va="top", fontsize="small", color="tab:red")
    axes[0][0].set_ylabel("reference and output")
    axes[1][0].set_ylabel("control input")
    axes[2][0].set_ylabel("estimate")
    for row in axes[:2]:
        row[-1].legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), fontsize="small", frameon=False)
    return figure


def image_format(path: Path, argument: str) -> str:
    """The format a figure at ``path`` is saved in: its suffix, which must name one that matplotlib
    writes (the temporary file it is written to first has a suffix of its own)."""
    suffix = path.suffix.lower().removeprefix(".")
    if suffix not in FigureCanvasBase.get_supported_filetypes():
        raise ValueError(f"{argument}: {str(path)!r} names no image format: end it in .png, .svg, .pdf or another "
                         f"suffix matplotlib writes")
    return suffix


def save(figure: Figure, path: Path) -> Path:
    """Saves (creating the folder) and closes the figure, also when it cannot be saved; an existing
    file is replaced only by a complete one."""
    try:
        image = image_format(path, "path")
        path.parent.mkdir(parents=True, exist_ok=True)
        with replacing(path) as temporary:
            figure.savefig(temporary, dpi=DPI, format=image)
    finally:
        plt.close(figure)
    return path


def _draw_signals(top: Axes, middle: Axes, response: "Response") -> None:
    k = response.time
    y, r, u = (a.reshape(len(a), -1) for a in (response.y, response.r, response.u))
    suffix = [""] if response.dim == 1 else [str(i + 1) for i in range(response.dim)]
    for i, s in enumerate(suffix):
        colour = OUTPUT_COLOURS[i % len(OUTPUT_COLOURS)]
        top.plot(k, y[:, i], color=colour, linewidth=1.3, label=f"y{s}", zorder=2)
        top.plot(k, r[:, i], color=REFERENCE_COLOURS[i % len(REFERENCE_COLOURS)], linewidth=1.0,
                 linestyle=(0, (4, 2)), label=f"reference r{s}", zorder=3)
        middle.plot(k, u[:, i], color=colour, linewidth=1.0, label=f"u{s}")


def _draw_estimate(ax: Axes, column: Column) -> None:
    """The estimate's components, their legend below the panel: columns may differ in them."""
    phi = column.response.phi
    if phi is None or len(phi) == 0:
        return
    k = column.response.time[:len(phi)]
    if phi.ndim == 2:
        for i, label in enumerate(column.response.estimate_labels):
            ax.plot(k, phi[:, i], linewidth=1.0, label=label)
    else:
        layer = phi[:, column.layer]
        dim = layer.shape[1]
        for row in range(dim):
            for col in range(dim):
                ax.plot(k, layer[:, row, col], linewidth=1.0, label=f"φ{row + 1}{col + 1}")
        ax.set_title(column.layer_name or f"layer {column.layer + 1} of {phi.shape[1]}", fontsize="medium")
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.2), ncol=4, fontsize="small", frameon=False)


def draw_sensitivity(curve: "Sensitivity", title: str) -> Figure:
    """IAE against input gain, one line per curve, on a log scale: a loop near its breaking point
    shows as a steep rise. Runs that diverged are crosses on the top edge; the gains the controller
    was tuned for are shaded."""
    figure, ax = plt.subplots(figsize=(6.4, 4.0), layout="constrained")
    for index, (label, iae) in enumerate(curve.iae.items()):
        colour = f"C{index}"
        finite = np.isfinite(iae)
        ax.plot(curve.gains[finite], iae[finite], marker="o", markersize=3, linewidth=1.3, color=colour, label=label)
        if not finite.all():
            ax.plot(curve.gains[~finite], np.ones(int((~finite).sum())), linestyle="none", marker="x", color=colour,
                    transform=ax.get_xaxis_transform(), clip_on=False, label=f"{label}: diverged")
    if curve.tuned_for is not None and curve.tuned_for[0] < curve.tuned_for[1]:
        ax.axvspan(*curve.tuned_for, color="tab:green", alpha=0.12, label="gains tuned for")
    ax.axvline(1.0, color="black", linewidth=0.8, linestyle=":")
    ax.set_yscale("log")
    ax.set_xlabel("input gain (1 = the plant as modelled)")
    ax.set_ylabel("IAE")
    ax.set_title(title or "IAE against the plant's input gain")
    ax.grid(True, which="both", linewidth=0.4, alpha=0.6)
    ax.legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), fontsize="small", frameon=False)
    return figure
