"""The demonstration: every controller closes a loop on a hard plant.

Two simulated plants, each driven by the three controller forms that suit it:

* ``siso``: a single-loop nonlinear plant whose structure changes half-way through the run,
  driven by CFDLController, PFDLController and FFDLController;
* ``mimo``: a coupled, non-affine 2x2 plant from the adaptive neural control literature,
  driven by MimoCfdlController, MimoPfdlController and MimoFfdlController.

The plants are plain Python; each controller's update is called once per sample with the
measured output (plus seeded measurement noise) and the reference. Nothing is precomputed.
"""

import argparse
import math
import random
import sys
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Protocol

import ovik

DEFAULT_STEPS = 1000
DEFAULT_OUT = "ovik-demo-figures"
DEFAULT_NOISE = 0.002
# A run that takes longer than this shows a progress line.
PROGRESS_AFTER_SECONDS = 1.0


# ---------------------------------------------------------------- plants


class SwitchingPlant:
    """y(k+1) = y(k)/(1 + y(k)^2) + u(k)^3 before ``switch_at``, then
    y(k+1) = (y(k) y(k-1) y(k-2) u(k-1) (y(k-2) - 1) + a u(k)) / (1 + y(k-1)^2 + y(k-2)^2)."""

    def __init__(self, switch_at: int, a: float = 1.0) -> None:
        self.switch_at = switch_at
        self.a = a
        self.k = 0
        self.y = [0.0, 0.0, 0.0]  # y(k), y(k-1), y(k-2)
        self.u_prev = 0.0

    def outputs(self) -> list[float]:
        return [self.y[0]]

    def step(self, u: Sequence[float]) -> None:
        y0, y1, y2 = self.y
        uk = u[0]
        if self.k < self.switch_at:
            y_next = y0 / (1.0 + y0 * y0) + uk**3
        else:
            y_next = (y0 * y1 * y2 * self.u_prev * (y2 - 1.0) + self.a * uk) / (1.0 + y1 * y1 + y2 * y2)
        self.y = [y_next, y0, y1]
        self.u_prev = uk
        self.k += 1


class CoupledPlant:
    """The 2x2 non-affine plant of Zhai, Chai, Yang, Ge and Lee (stable adaptive neural network
    control of MIMO nonaffine nonlinear discrete-time systems)."""

    def __init__(self) -> None:
        self.y1 = [0.0, 0.0]  # y1(k), y1(k-1)
        self.y2 = [0.0, 0.0]
        self.u_prev = [0.0, 0.0]

    def outputs(self) -> list[float]:
        return [self.y1[0], self.y2[0]]

    def step(self, u: Sequence[float]) -> None:
        y1, y1p = self.y1
        y2, y2p = self.y2
        u1, u2 = u[0], u[1]
        u1p, u2p = self.u_prev
        y1_next = (
            0.9 * y1 - 0.3 * y1p / (1.0 + y2p * y2p) + 0.7 * u1 + 0.1 * y1p * y1p * y2 * y2
            + 0.3 * math.sin(u1p) - 0.7 * u2 + 0.6 * u2p
        )
        y2_next = (
            -0.1 * y2p + 0.3 * y1p * y2 + 0.8 * math.sin(u1) + 0.1 * u1p
            + 0.9 * u2 + 0.2 * u2p + 0.1 * u2p * u2p
        )
        self.y1 = [y1_next, y1]
        self.y2 = [y2_next, y2]
        self.u_prev = [u1, u2]


class Plant(Protocol):
    def outputs(self) -> list[float]: ...
    def step(self, u: Sequence[float]) -> None: ...


def square_wave(k: int, half_period: int, amplitude: float) -> float:
    return amplitude if (k // half_period) % 2 == 0 else -amplitude


# ---------------------------------------------------------------- controllers behind one face

# One closed-loop step: measured outputs and references in, inputs and the estimate's
# components out.
Step = Callable[[list[float], list[float]], tuple[list[float], list[float]]]


def siso_step(controller: ovik.CFDLController | ovik.PFDLController | ovik.FFDLController) -> Step:
    def step(y: list[float], yd: list[float]) -> tuple[list[float], list[float]]:
        if isinstance(controller, ovik.CFDLController):
            u, _, _, _, phi = controller.update(y[0], yd[0])
            return [u], [phi]
        u = controller.update(y[0], yd[0])
        return [u], controller.get_phi()

    return step


MimoController = ovik.MimoCfdlController | ovik.MimoPfdlController | ovik.MimoFfdlController


def mimo_step(controller: MimoController, leading_layer: int) -> Step:
    """The estimate shown is the leading input layer, the matrix the control law inverts."""

    def step(y: list[float], yd: list[float]) -> tuple[list[float], list[float]]:
        u = controller.update(y, yd)
        layer = controller.get_phi()[leading_layer]
        return u, [value for row in layer for value in row]

    return step


# ---------------------------------------------------------------- scenarios


@dataclass
class Scenario:
    key: str
    title: str
    output_names: list[str]
    input_names: list[str]
    make_plant: Callable[[int], Plant]
    reference: Callable[[int, int], list[float]]  # (k, steps) -> yd(k)
    controllers: list[tuple[str, Callable[[], Step], list[str]]]  # name, factory, phi labels
    note: str


# Tuned by a grid search over rho, lambda_, eta, mu and initial_phi on this plant and reference
# (smallest IAE, checked again with measurement noise); see the README's tuning section.
SISO_SETTINGS: dict[str, Any] = dict(eta=1.0, mu=1.0, rho=1.0, lambda_=0.1, initial_phi=0.5)


def siso_reference(k: int, steps: int) -> list[float]:
    return [square_wave(k, max(steps // 10, 1), 0.5)]


def mimo_reference(k: int, steps: int) -> list[float]:
    return [square_wave(k, max(steps // 10, 1), 0.5), square_wave(k, max(3 * steps // 20, 1), 0.3)]


SISO = Scenario(
    key="siso",
    title="Single loop: nonlinear plant, structure changes half-way",
    output_names=["y"],
    input_names=["u"],
    make_plant=lambda steps: SwitchingPlant(switch_at=steps // 2),
    reference=siso_reference,
    controllers=[
        ("CFDL", lambda: siso_step(ovik.CFDLController(**SISO_SETTINGS)), ["φ"]),
        ("PFDL l_u=2", lambda: siso_step(ovik.PFDLController(l_u=2, **SISO_SETTINGS)), ["φ1", "φ2"]),
        (
            "FFDL l_y=1 l_u=1",
            lambda: siso_step(ovik.FFDLController(l_y=1, l_u=1, **SISO_SETTINGS)),
            ["φ1 (Δy)", "φ2 (Δu)"],
        ),
    ],
    note="reference: square wave ±0.5, half-period steps/10; plant switches at steps/2",
)

MATRIX_LABELS = ["φ11", "φ12", "φ21", "φ22"]

MIMO = Scenario(
    key="mimo",
    title="Two loops: coupled non-affine 2x2 plant",
    output_names=["y1", "y2"],
    input_names=["u1", "u2"],
    make_plant=lambda steps: CoupledPlant(),
    reference=mimo_reference,
    controllers=[
        (
            "MimoCfdl",
            lambda: mimo_step(ovik.MimoCfdlController(2, eta=1.0, mu=0.1, rho=1.0, lambda_=1.0), 0),
            MATRIX_LABELS,
        ),
        (
            "MimoPfdl l_u=2",
            lambda: mimo_step(ovik.MimoPfdlController(2, eta=1.0, mu=0.1, rho=1.0, lambda_=0.1, initial_phi=1.0), 0),
            MATRIX_LABELS,
        ),
        (
            "MimoFfdl l_y=1 l_u=2",
            lambda: mimo_step(ovik.MimoFfdlController(2, eta=1.0, mu=1.0, rho=1.0, lambda_=0.1), 1),
            MATRIX_LABELS,
        ),
    ],
    note="references: y1 square wave ±0.5, half-period steps/10; y2 square wave ±0.3, half-period 3·steps/20",
)

SCENARIOS = [SISO, MIMO]


# ---------------------------------------------------------------- running a loop


@dataclass
class Trace:
    controller: str
    phi_labels: list[str]
    reference: list[list[float]] = field(default_factory=list)
    outputs: list[list[float]] = field(default_factory=list)
    inputs: list[list[float]] = field(default_factory=list)
    phi: list[list[float]] = field(default_factory=list)
    seconds: float = 0.0


def run_loop(scenario: Scenario, name: str, make_step: Callable[[], Step], phi_labels: list[str],
             steps: int, noise: float, seed: int) -> Trace:
    rng = random.Random(seed)
    plant = scenario.make_plant(steps)
    step = make_step()
    trace = Trace(name, phi_labels)
    started = time.perf_counter()
    shown_progress = False
    for k in range(steps):
        y = plant.outputs()
        measured = [value + rng.gauss(0.0, noise) for value in y] if noise > 0.0 else y
        yd = scenario.reference(k, steps)
        u, phi = step(measured, yd)
        plant.step(u)
        trace.reference.append(yd)
        trace.outputs.append(y)
        trace.inputs.append(u)
        trace.phi.append(phi)
        if k % 1000 == 999 and time.perf_counter() - started > PROGRESS_AFTER_SECONDS:
            print(f"\r  {scenario.key} {name}: {100 * (k + 1) // steps:3d}%", end="", file=sys.stderr, flush=True)
            shown_progress = True
    trace.seconds = time.perf_counter() - started
    if shown_progress:
        print("\r" + " " * 60 + "\r", end="", file=sys.stderr, flush=True)
    return trace


# ---------------------------------------------------------------- measures


@dataclass
class Measures:
    iae: float
    rms_after_change: float
    peak_u: float
    steps_per_second: float


def first_change(reference: list[list[float]]) -> int:
    for k in range(1, len(reference)):
        if reference[k] != reference[k - 1]:
            return k
    return 0


def measure(trace: Trace) -> Measures:
    errors = [[r - y for r, y in zip(ref, out)] for ref, out in zip(trace.reference, trace.outputs)]
    iae = sum(abs(e) for row in errors for e in row)
    tail = [e for row in errors[first_change(trace.reference):] for e in row]
    rms = math.sqrt(sum(e * e for e in tail) / len(tail)) if tail else 0.0
    peak_u = max((abs(u) for row in trace.inputs for u in row), default=0.0)
    rate = len(trace.outputs) / trace.seconds if trace.seconds > 0.0 else float("inf")
    return Measures(iae, rms, peak_u, rate)


def print_table(scenario: Scenario, traces: list[Trace]) -> None:
    print(f"\n{scenario.title}")
    print(f"  ({scenario.note})")
    header = f"  {'controller':<22} {'IAE':>9} {'RMS e after 1st change':>23} {'peak |u|':>9} {'steps/s':>10}"
    print(header)
    print("  " + "-" * (len(header) - 2))
    for trace in traces:
        m = measure(trace)
        print(f"  {trace.controller:<22} {m.iae:9.3f} {m.rms_after_change:23.4f} {m.peak_u:9.3f} {m.steps_per_second:10.0f}")


# ---------------------------------------------------------------- figures


def plot(scenario: Scenario, traces: list[Trace], out: Path) -> Path:
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot as plt

    columns = len(traces)
    fig, axes = plt.subplots(3, columns, figsize=(4.2 * columns, 7.5), sharex=True, squeeze=False)
    fig.suptitle(scenario.title)
    for col, trace in enumerate(traces):
        k = list(range(len(trace.outputs)))
        top, middle, bottom = axes[0][col], axes[1][col], axes[2][col]
        for i, name in enumerate(scenario.output_names):
            top.plot(k, [r[i] for r in trace.reference], "--", color=f"C{i}", linewidth=1.0, label=f"{name} reference")
            top.plot(k, [y[i] for y in trace.outputs], color=f"C{i}", linewidth=1.2, label=name)
        top.set_title(trace.controller)
        for i, name in enumerate(scenario.input_names):
            middle.plot(k, [u[i] for u in trace.inputs], color=f"C{i}", linewidth=1.0, label=name)
        for i, label in enumerate(trace.phi_labels):
            bottom.plot(k, [p[i] for p in trace.phi], linewidth=1.0, label=label)
        bottom.set_xlabel("time step k (samples)")
        if col == 0:
            top.set_ylabel("reference and output")
            middle.set_ylabel("control input")
            bottom.set_ylabel("estimate components")
        for ax in (top, middle, bottom):
            ax.grid(True, linewidth=0.3)
            ax.legend(fontsize="x-small", loc="upper right")
    fig.tight_layout()
    out.mkdir(parents=True, exist_ok=True)
    path = out / f"{scenario.key}.png"
    fig.savefig(path, dpi=72)
    plt.close(fig)
    return path


def matplotlib_available() -> bool:
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        return False
    return True


# ---------------------------------------------------------------- command line


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--steps", type=positive_int, default=DEFAULT_STEPS,
                        help=f"samples per run (default {DEFAULT_STEPS}); references scale with it")
    parser.add_argument("--out", type=Path, default=Path(DEFAULT_OUT),
                        help=f"directory for the PNG figures (default ./{DEFAULT_OUT})")
    parser.add_argument("--no-plot", action="store_true", help="print the table only")
    parser.add_argument("--seed", type=int, default=0, help="seed of the measurement noise (default 0)")
    parser.add_argument("--noise", type=float, default=DEFAULT_NOISE,
                        help=f"standard deviation of the measurement noise (default {DEFAULT_NOISE}; 0 for none)")


def positive_int(text: str) -> int:
    value = int(text)
    if value < 2:
        raise argparse.ArgumentTypeError("must be at least 2")
    return value


def run(args: argparse.Namespace) -> int:
    print(f"ovik {ovik.__version__} demo: {args.steps} steps per run, measurement noise σ={args.noise}, seed {args.seed}")
    plotting = not args.no_plot and matplotlib_available()
    written: list[Path] = []
    for scenario in SCENARIOS:
        traces = [run_loop(scenario, name, make, labels, args.steps, args.noise, args.seed)
                  for name, make, labels in scenario.controllers]
        print_table(scenario, traces)
        if plotting:
            written.append(plot(scenario, traces, args.out))
    print()
    if written:
        print("figures: " + ", ".join(str(p) for p in written))
    elif not args.no_plot:
        print('figures: matplotlib is not installed; pip install "ovik[plot]" and run again to get them')
    return 0
