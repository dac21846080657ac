"""From a step test to a tuned controller, judged on the plant that logged it.

Per plant: a step test of 2000 samples (the input held at random levels in the operating range
for 8–30 samples each, measurement noise σ = 0.01), ``identify``, then ``tune`` against the
ensemble's worst case and input gains ±30 % (what ``python -m ovik tune --data`` does), all within a
30-second budget, and once with tune's default input-gain margin (±10 %) instead; and for comparison ``tune`` for the ensemble's mean,
for the nominal model alone, long searches on the true plant itself, and the untuned defaults.
Every controller is then run on the true plant (same reference, noise 0.01 with three seeds other
than the tuning's) and its mean IAE printed. The reference "true plant" is the better of two long
searches on it, without and with tune's default input-gain margin: one noise realisation can lure
a search to a controller on the edge of stability, which another realisation shows.

    .venv/bin/python bench/identify_bench.py [--quick] [--true-budget S]

The searches on identified models run their closed loops in C++ (ovik._ovik_loop); those on the
true plants, which are Python classes, in the Python loop.

Targets: from data ≤ 1.2 × tuned on the true plant on time-invariant plants; never worse than
the defaults; identify + tune ≤ 30 s. The machine's load is printed: the figures are seconds.
"""

import argparse
import functools
import os
import time
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

import ovik
from ovik.sim import identify, simulate, step_test, tune
from ovik.sim.cli.tune_from_data import DATA_GAIN_MARGIN
from ovik.sim.plants import FirstOrderDeadTime
from ovik.sim.tuning.tuner import DEFAULT_GAIN_MARGIN

from identify_plants import Coupled, Drifting, LightlyDamped, TanhInput

LOG_SAMPLES = 2000
NOISE = 0.01
STEPS = 600
EVALUATION_SEEDS = (11, 12, 13)
BUDGET = 29.5  # identify + tune, kept under 30 s: the search ends after its budget with the batch it is in


def single_reference(k: int) -> float:
    return 0.5 if (k // 150) % 2 == 0 else -0.3


def double_reference(k: int) -> list[float]:
    return [0.5 if (k // 150) % 2 == 0 else -0.3, -0.4 if (k // 200) % 2 == 0 else 0.3]


@dataclass(frozen=True)
class Case:
    name: str
    logged: Callable[[], Any]  # the plant as the step test meets it
    running: Callable[[], Any]  # the plant as the tuned controller meets it (later, for a drifting one)
    controller: Any
    fixed: dict[str, Any]
    reference: Callable[[int], Any]
    time_invariant: bool = True


CASES = [
    Case("dead time 6, τ 12", functools.partial(FirstOrderDeadTime, 1.0, 12.0, 6),
         functools.partial(FirstOrderDeadTime, 1.0, 12.0, 6), ovik.PFDLController, {"l_u": 3}, single_reference),
    Case("lightly damped pole pair", LightlyDamped, LightlyDamped, ovik.PFDLController, {"l_u": 3}, single_reference),
    Case("tanh input, dead time 2", TanhInput, TanhInput, ovik.PFDLController, {"l_u": 3}, single_reference),
    Case("2×2 coupled", Coupled, Coupled, ovik.MimoPfdlController, {"dim": 2}, double_reference),
    Case("gain drifting +50 %/4000 samples", Drifting, functools.partial(Drifting, LOG_SAMPLES),
         ovik.PFDLController, {"l_u": 3}, single_reference, time_invariant=False),
]


def true_iae(case: Case, params: dict[str, Any]) -> float:
    runs = [simulate(case.controller(**params), case.running, case.reference, STEPS, noise=NOISE, seed=seed)
            for seed in EVALUATION_SEEDS]
    return sum(run.metrics.iae for run in runs) / len(runs)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="the first plant with short budgets: a smoke run")
    parser.add_argument("--true-budget", type=float, default=45.0,
                        help="seconds of each search on the true plant")
    args = parser.parse_args()
    budget, true_budget = (4.0, 1.0) if args.quick else (BUDGET, args.true_budget)
    print(f"ovik {ovik.__version__}; load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; "
          f"tune budget: {budget:.0f} s with identify, {true_budget:.0f} s on the true plant\n")
    header = (f"{'plant':<34} {'fit %':>6} {'from data':>10} {'±10 %':>8} {'mean':>8} {'nominal':>8}"
              f" {'true plant':>10} {'defaults':>9} {'data/true':>9} {'data/def':>8} {'seconds':>7}")
    print(header)
    print("-" * len(header))
    for case in CASES[:1] if args.quick else CASES:
        low, high = (-1.0, 1.0)
        u, y = step_test(case.logged, LOG_SAMPLES, low, high, noise=NOISE, seed=3)
        started = time.perf_counter()
        model = identify(u, y)
        fixed = dict(case.fixed)
        if case.controller is ovik.PFDLController:
            fixed.update(u_min=model.input_range[0], u_max=model.input_range[1])
        remaining = budget - (time.perf_counter() - started)
        common = dict(fixed=fixed, gain_sign=model.gain_sign, noise=NOISE, time_budget=remaining, seed=0,
                      progress=False)
        from_data = tune(case.controller, model.ensemble, case.reference, STEPS, aggregate="worst",
                         gain_margin=DATA_GAIN_MARGIN, **common)
        seconds = time.perf_counter() - started
        default_margin = tune(case.controller, model.ensemble, case.reference, STEPS, aggregate="worst", **common)
        mean = tune(case.controller, model.ensemble, case.reference, STEPS, gain_margin=0.0, **common)
        nominal = tune(case.controller, model, case.reference, STEPS, gain_margin=0.0, **common)
        on_true = min(true_iae(case, tune(case.controller, case.running, case.reference, STEPS, fixed=fixed,
                                          noise=NOISE, gain_margin=margin, time_budget=true_budget, seed=0,
                                          progress=False).params)
                      for margin in (0.0, DEFAULT_GAIN_MARGIN))
        scores = [true_iae(case, result.params) for result in (from_data, default_margin, mean, nominal)] + [on_true]
        defaults = true_iae(case, fixed)
        print(f"{case.name:<34} {model.fit:6.1f} {scores[0]:10.3f} {scores[1]:8.3f} {scores[2]:8.3f} {scores[3]:8.3f}"
              f" {scores[4]:10.3f} {defaults:9.3f} {scores[0] / scores[4]:9.3f} {scores[0] / defaults:8.3f}"
              f" {seconds:7.1f}", flush=True)
    print(f"\nfrom data: tuned for the worst of the identified ensemble and input gains 1 ± {DATA_GAIN_MARGIN:g} "
          f"(identify + tune in 'seconds'); ±10 %: the same with tune's default input-gain margin instead; mean: for "
          f"the ensemble's mean; nominal: for the nominal model alone; every IAE on the true plant.")


if __name__ == "__main__":
    main()
