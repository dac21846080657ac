"""The demonstration: every controller closes a loop on a hard plant.

Two simulated plants, each driven by the three controller forms that suit it:

* ``siso``: a single-loop nonlinear plant whose structure changes half-way through the run,
  driven by CFDLController, PFDLController and FFDLController;
* ``mimo``: a coupled, non-affine 2x2 plant from the adaptive neural control literature,
  driven by MimoCfdlController, MimoPfdlController and MimoFfdlController.

Each loop is an ``ovik.sim.simulate`` run: the controller's update is called once per sample with
the measured output (plus seeded measurement noise) and the reference. Nothing is precomputed.
With ``--tune`` the tuner searches each controller's parameters on the same loop and a second
row shows what it found next to the hand-tuned one.
"""

import argparse
import functools
import math
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np

import ovik
from ovik.sim import Response, simulate, tune
from ovik.sim.interfaces import ControllerClass, PlantFactory
from ovik.sim.interfaces import FloatArray
from ovik.sim.plants import CoupledPlant, SwitchingPlant

DEFAULT_STEPS = 1000
DEFAULT_OUT = "ovik-demo-figures"
DEFAULT_NOISE = 0.002
DEFAULT_TUNE_SECONDS = 10.0


def square_wave(k: int, half_period: int, amplitude: float) -> float:
    return amplitude if (k // half_period) % 2 == 0 else -amplitude


def siso_reference(steps: int, k: int) -> float:
    return square_wave(k, max(steps // 10, 1), 0.5)


def mimo_reference(steps: int, k: int) -> list[float]:
    return [square_wave(k, max(steps // 10, 1), 0.5), square_wave(k, max(3 * steps // 20, 1), 0.3)]


@dataclass(frozen=True)
class Loop:
    name: str
    controller_class: ControllerClass
    params: dict[str, Any]
    """Every keyword the controller gets: orders and the hand-tuned parameters."""
    orders: dict[str, Any]
    """The keywords the tuner keeps as they are."""
    estimate_layer: int = 0
    """For a multi-loop controller, the layer the figure shows: the leading input layer, the
    matrix the control law inverts (the full form stores its output layers first)."""


@dataclass(frozen=True)
class Scenario:
    key: str
    title: str
    note: str
    make_plant: Callable[[int], PlantFactory]  # steps -> plant factory
    reference: Callable[[int, int], float | list[float]]  # (steps, k) -> r(k)
    loops: list[Loop]
    marks_plant_change: bool


# Found by tuning rho, lambda_, eta, mu and initial_phi on these plants and references by hand
# (smallest IAE, checked again with measurement noise); see docs/concepts.md.
SISO_SETTINGS: dict[str, Any] = dict(eta=1.0, mu=1.0, rho=1.0, lambda_=0.1, initial_phi=0.5)


def _loop(name: str, controller_class: ControllerClass, orders: dict[str, Any], settings: dict[str, Any],
          estimate_layer: int = 0) -> Loop:
    return Loop(name, controller_class, {**orders, **settings}, orders, estimate_layer)


SISO = Scenario(
    key="siso",
    title="Single loop: nonlinear plant, structure changes half-way",
    note="reference: square wave ±0.5, half-period steps/10; plant switches at steps/2",
    make_plant=lambda steps: functools.partial(SwitchingPlant, switch_at=steps // 2),
    reference=siso_reference,
    loops=[
        _loop("CFDL", ovik.CFDLController, {}, SISO_SETTINGS),
        _loop("PFDL l_u=2", ovik.PFDLController, dict(l_u=2), SISO_SETTINGS),
        _loop("FFDL l_y=1 l_u=1", ovik.FFDLController, dict(l_y=1, l_u=1), SISO_SETTINGS),
    ],
    marks_plant_change=True,
)

MIMO = Scenario(
    key="mimo",
    title="Two loops: coupled non-affine 2x2 plant",
    note="references: y1 square wave ±0.5, half-period steps/10; y2 square wave ±0.3, half-period 3·steps/20",
    make_plant=lambda steps: CoupledPlant,
    reference=mimo_reference,
    loops=[
        _loop("MimoCfdl", ovik.MimoCfdlController, dict(dim=2), dict(eta=1.0, mu=0.1, rho=1.0, lambda_=1.0)),
        _loop("MimoPfdl l_u=2", ovik.MimoPfdlController, dict(dim=2),
              dict(eta=1.0, mu=0.1, rho=1.0, lambda_=0.1, initial_phi=1.0)),
        _loop("MimoFfdl l_y=1 l_u=2", ovik.MimoFfdlController, dict(dim=2, l_y=1, l_u=2),
              dict(eta=1.0, mu=1.0, rho=1.0, lambda_=0.1), estimate_layer=1),
    ],
    marks_plant_change=False,
)

SCENARIOS = [SISO, MIMO]


@dataclass(frozen=True)
class Run:
    name: str
    loop: Loop
    response: Response
    seconds: float


def run_loop(scenario: Scenario, loop: Loop, steps: int, noise: float, seed: int,
             params: dict[str, Any] | None = None, name: str | None = None) -> Run:
    controller = loop.controller_class(**(params or loop.params))
    reference = functools.partial(scenario.reference, steps)
    started = time.perf_counter()
    response = simulate(controller, scenario.make_plant(steps), reference, steps, noise=noise, seed=seed)
    return Run(name or loop.name, loop, response, time.perf_counter() - started)


def tuned_run(scenario: Scenario, loop: Loop, steps: int, noise: float, seed: int, seconds: float) -> tuple[Run, str]:
    """The tuner on the same loop (same noise), and its parameters as text."""
    result = tune(loop.controller_class, scenario.make_plant(steps), functools.partial(scenario.reference, steps),
                  steps, fixed=loop.orders, noise=noise, seed=seed, time_budget=seconds)
    searched = ", ".join(f"{key}={value:.4g}" for key, value in result.params.items() if key not in loop.orders)
    return run_loop(scenario, loop, steps, noise, seed, result.params, f"{loop.name} tuned"), searched


# ---------------------------------------------------------------- measures


@dataclass(frozen=True)
class Measures:
    iae: float
    rms_after_change: float
    peak_u: float
    steps_per_second: float


def first_change(reference: FloatArray) -> int:
    changed = (reference[1:] != reference[:-1]).reshape(len(reference) - 1, -1).any(axis=1)
    return int(np.argmax(changed)) + 1 if changed.any() else 0


def measure(run: Run) -> Measures:
    response = run.response
    tail = response.error[first_change(response.r):]
    rms = math.sqrt(float((tail * tail).mean())) if tail.size else 0.0
    rate = len(response.y) / run.seconds if run.seconds > 0.0 else math.inf
    return Measures(response.metrics.iae, rms, response.metrics.peak_u, rate)


def print_table(scenario: Scenario, runs: list[Run]) -> None:
    print(f"\n{scenario.title}")
    print(f"  ({scenario.note})")
    width = max(len("controller"), *(len(run.name) for run in runs))
    header = f"  {'controller':<{width}} {'IAE':>9} {'RMS e after 1st change':>23} {'peak |u|':>9} {'steps/s':>10}"
    print(header)
    print("  " + "-" * (len(header) - 2))
    for run in runs:
        m = measure(run)
        print(f"  {run.name:<{width}} {m.iae:9.3f} {m.rms_after_change:23.4f} {m.peak_u:9.3f} "
              f"{m.steps_per_second:10.0f}")


# ---------------------------------------------------------------- figures


def plot(scenario: Scenario, runs: list[Run], out: Path) -> Path:
    import matplotlib

    matplotlib.use("Agg")  # files, no window
    from ovik.sim.analysis.figures import Column, draw_columns, save

    steps = len(runs[0].response.r)
    columns = [Column(run.response, run.name, run.loop.estimate_layer,
                      f"leading input layer (layer {run.loop.estimate_layer + 1})") for run in runs]
    mark = steps // 2 if scenario.marks_plant_change else None
    figure = draw_columns(columns, scenario.title, mark_at=mark, mark_label="plant changes")
    return save(figure, out / f"{scenario.key}.png")


def matplotlib_available() -> bool:
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        return False
    return True


# ---------------------------------------------------------------- command line


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--steps", type=at_least_two, default=DEFAULT_STEPS,
                        help=f"samples per run (default {DEFAULT_STEPS}); references scale with it")
    parser.add_argument("--out", type=figure_folder, default=Path(DEFAULT_OUT),
                        help=f"directory for the PNG figures (default ./{DEFAULT_OUT})")
    parser.add_argument("--no-plot", action="store_true", help="print the table only")
    parser.add_argument("--seed", type=whole_number, default=0, help="seed of the measurement noise (default 0)")
    parser.add_argument("--noise", type=non_negative, default=DEFAULT_NOISE,
                        help=f"standard deviation of the measurement noise (default {DEFAULT_NOISE}; 0 for none)")
    parser.add_argument("--tune", action="store_true",
                        help="also tune every controller on its loop and show it beside the hand-tuned one")
    parser.add_argument("--tune-seconds", type=positive, default=DEFAULT_TUNE_SECONDS,
                        help=f"time budget of each tuning run (default {DEFAULT_TUNE_SECONDS:g} s)")


def at_least_two(text: str) -> int:
    value = int(text)
    if value < 2:
        raise argparse.ArgumentTypeError("must be at least 2")
    return value


def whole_number(text: str) -> int:
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("must be a whole number >= 0")
    return value


def non_negative(text: str) -> float:
    value = float(text)
    if not (math.isfinite(value) and value >= 0.0):
        raise argparse.ArgumentTypeError("must be a finite number >= 0")
    return value


def positive(text: str) -> float:
    value = float(text)
    if not (math.isfinite(value) and value > 0.0):
        raise argparse.ArgumentTypeError("must be a finite number > 0")
    return value


def figure_folder(text: str) -> Path:
    """Refused now if it is a file, not once the runs are done."""
    path = Path(text)
    if path.exists() and not path.is_dir():
        raise argparse.ArgumentTypeError(f"{text!r} is a file; the figures go into a folder")
    return path


def run(args: argparse.Namespace) -> int:
    print(f"ovik {ovik.__version__} demo: {args.steps} steps per run, measurement noise σ={args.noise}, seed {args.seed}")
    plotting = not args.no_plot and matplotlib_available()
    written: list[Path] = []
    for scenario in SCENARIOS:
        runs: list[Run] = []
        found: list[str] = []
        for loop in scenario.loops:
            runs.append(run_loop(scenario, loop, args.steps, args.noise, args.seed))
            if args.tune:
                tuned, params = tuned_run(scenario, loop, args.steps, args.noise, args.seed, args.tune_seconds)
                runs.append(tuned)
                found.append(f"  {tuned.name}: {params}")
        print_table(scenario, runs)
        if found:
            print("\n".join(found))
        if plotting:
            written.append(plot(scenario, runs, args.out))
    print()
    if written:
        print("figures: " + ", ".join(str(p) for p in written))
    elif not args.no_plot:
        print('figures: matplotlib is not installed; pip install "ovik[plot]" and run again to get them')
    return 0
