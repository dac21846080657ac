"""The figure of an identified model: measured against simulated output on the samples it was
not fitted on, and the residuals. Needs matplotlib (imported here only)."""

from pathlib import Path
from typing import TYPE_CHECKING

from matplotlib import pyplot as plt

from ovik.sim.analysis.figures import OUTPUT_COLOURS, save

__all__ = ["draw_fit"]

if TYPE_CHECKING:
    from matplotlib.figure import Figure

    from ovik.sim.identification.identify import IdentifiedModel


def draw_fit(model: "IdentifiedModel", title: str, path: Path | None) -> "Figure":
    samples, simulated = model.simulated()
    measured = model.y[samples.start:samples.stop]
    figure, (top, bottom) = plt.subplots(2, 1, figsize=(9.0, 6.0), sharex=True, layout="constrained",
                                         height_ratios=(2, 1))
    figure.suptitle(title or f"free-run fit on held-out data: {model.fit:.1f} %", fontsize="large")
    suffix = [""] if model.loops == 1 else [str(i + 1) for i in range(model.loops)]
    for loop, name in enumerate(suffix):
        colour = OUTPUT_COLOURS[loop % len(OUTPUT_COLOURS)]
        top.plot(samples, measured[:, loop], color="black" if loop == 0 else "dimgray", linewidth=0.9,
                 label=f"measured y{name}")
        top.plot(samples, simulated[:, loop], color=colour, linewidth=1.2, linestyle=(0, (4, 2)),
                 label=f"simulated y{name}")
        bottom.plot(samples, measured[:, loop] - simulated[:, loop], color=colour, linewidth=0.9,
                    label=f"y{name} residual")
    top.set_ylabel("output")
    bottom.set_ylabel("measured − simulated")
    bottom.set_xlabel("sample k (held out of the fit)")
    for ax in (top, bottom):
        ax.grid(True, linewidth=0.4, alpha=0.6)
        ax.legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), fontsize="small", frameon=False)
    if path is not None:
        save(figure, path)
    return figure
