"""Samples per second of the tuner's closed loop (ClosedLoopScore.run: a candidate's controller
against a plant factory, noise σ = 0.01) with the plant model in Python against the loop run
entirely in C++ (ovik._ovik_loop): identified NARX models (from a step test of a plant in
identify_plants.py) and from_control linear systems, one and two loops, at the identification
benchmark's horizon of 600 samples and at 6000. Interleaved rounds, the best of each.

    .venv/bin/python bench/fast_loop_bench.py [--quick]

Target: the C++ loop at least 20 × the samples per second of the Python one.
"""

import argparse
import os
import time
from collections.abc import Callable
from typing import Any

import numpy as np

import ovik
from ovik.sim import identify, step_test
from ovik.sim.plants import from_control
from ovik.sim.simulation import compiled as compiled_loop
from ovik.sim.simulation.scenario import Scenario
from ovik.sim.tuning.score import ClosedLoopScore

from identify_plants import Coupled, LightlyDamped

NOISE = 0.01
TARGET = 20.0


def single_reference(steps: int) -> list[float]:
    return [0.5 if (k // 150) % 2 == 0 else -0.3 for k in range(steps)]


def double_reference(steps: int) -> list[list[float]]:
    return [[0.5 if (k // 150) % 2 == 0 else -0.3, -0.4 if (k // 200) % 2 == 0 else 0.3] for k in range(steps)]


def cases() -> list[tuple[str, Any, Any, dict[str, Any], Callable[[int], Any]]]:
    import control  # type: ignore[import-untyped]

    single = identify(*step_test(LightlyDamped, 2000, -1.0, 1.0, noise=NOISE, seed=3))
    double = identify(*step_test(Coupled, 2000, -1.0, 1.0, noise=NOISE, seed=3))
    linear = from_control(control.tf([0.02, 0.015], [1.0, -1.6, 0.64], dt=0.1))
    linear_2x2 = from_control(control.ss([[0.9, 0.05, 0.0], [0.0, 0.8, 0.1], [0.02, 0.0, 0.85]],
                                         [[0.1, 0.0], [0.0, 0.2], [0.05, 0.1]],
                                         [[1.0, 0.0, 0.0], [0.0, 1.0, 0.5]], np.zeros((2, 2)), dt=1))
    return [
        (f"identified NARX, {len(single.nominal.terms[0])} terms", single, ovik.PFDLController, {"l_u": 3},
         single_reference),
        ("identified NARX 2×2", double, ovik.MimoPfdlController, {"dim": 2}, double_reference),
        ("from_control, 2 states", linear, ovik.PFDLController, {"l_u": 3}, single_reference),
        ("from_control 2×2, 3 states", linear_2x2, ovik.MimoPfdlController, {"dim": 2}, double_reference),
    ]


def samples_per_second(score: ClosedLoopScore, params: dict[str, Any], plant: Any, compiled: bool, runs: int) -> float:
    compiled_loop.enabled = compiled
    started = time.perf_counter()
    for _ in range(runs):
        score.run(params, plant)
    return score.scenario.steps * runs / (time.perf_counter() - started)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="one short round: a smoke run")
    args = parser.parse_args()
    rounds, python_samples = (1, 2_000) if args.quick else (5, 60_000)
    print(f"ovik {ovik.__version__}; load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; "
          f"best of {rounds} interleaved rounds\n")
    header = f"{'plant':<32} {'steps':>6} {'Python samples/s':>17} {'C++ samples/s':>14} {'ratio':>7}"
    print(header)
    print("-" * len(header))
    ratios = []
    for name, plant, controller_class, params, reference in cases():
        for steps in (600, 6000):
            score = ClosedLoopScore(controller_class=controller_class, plants=(plant,),
                                    scenario=Scenario(reference(steps), steps, noise=NOISE, seed=0))
            runs = max(1, python_samples // steps)
            best = {True: 0.0, False: 0.0}
            for _ in range(rounds):
                for compiled in (False, True):
                    best[compiled] = max(best[compiled], samples_per_second(score, params, plant, compiled,
                                                                            runs * (20 if compiled else 1)))
            ratios.append(best[True] / best[False])
            print(f"{name:<32} {steps:>6} {best[False]:>17,.0f} {best[True]:>14,.0f} {ratios[-1]:>6.1f}×", flush=True)
    compiled_loop.enabled = True
    print(f"\nsmallest ratio {min(ratios):.1f}× (target ≥ {TARGET:.0f}×): "
          f"{'met' if min(ratios) >= TARGET else 'NOT met'}")


if __name__ == "__main__":
    main()
