"""Figures of the numbers ovik.sim reports, and of what large logs cost.

1. Scores that hold on fresh noise: tune a PFDL controller for an FOPDT plant (gain 2, time
   constant 20, dead time 3, 1000 samples of a unit step, measurement noise σ = 0.01), with the
   defaults and with gain_margin=0, chatter_weight=0; then score the tuned controller on 10 noise
   seeds no search used. Target: the median over them within 1.1 × the reported nominal score.
   The same with one noise realisation per candidate (as before realisations) shows what they buy.
2. Large logs: read_log and identify on a step test of 2 million rows, each in a fresh process
   (time and peak memory). Target: under 60 s and 1 GB for the two.

    .venv/bin/python bench/trust_bench.py [--quick]

--quick: a smoke run (short budgets, 200 000 rows).
"""

import argparse
import functools
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import ovik
from ovik.sim import tune
from ovik.sim.plants import FirstOrderDeadTime
from ovik.sim.tuning import noise_realisations, tuner

FRESH_RATIO_TARGET = 1.1
LARGE_LOG_SECONDS, LARGE_LOG_BYTES = 60.0, 10**9
PLANT = functools.partial(FirstOrderDeadTime, gain=2.0, time_constant=20.0, dead_time=3)
SETTINGS = {"defaults": {}, "gain_margin=0, chatter_weight=0": {"gain_margin": 0.0, "chatter_weight": 0.0}}


def unit_step(k: int) -> float:
    return 1.0


def fresh_noise(budget: float) -> None:
    print(f"{'settings':<34} {'realisations':>12} {'nominal':>9} {'fresh median':>13} {'fresh max':>10} {'ratio':>6}")
    for name, options in SETTINGS.items():
        for realisations in (1, noise_realisations.NOISE_REALISATIONS):
            tuner.NOISE_REALISATIONS = realisations  # the module's constant, as tune reads it
            result = tune(ovik.PFDLController, PLANT, unit_step, 1000, noise=0.01, time_budget=budget, progress=False,
                          **options)
            fresh = result.fresh_noise_scores()
            ratio = statistics.median(fresh) / result.nominal_score
            verdict = "" if realisations == 1 else ("  meets" if ratio <= FRESH_RATIO_TARGET else "  MISSES")
            print(f"{name:<34} {realisations:>12} {result.nominal_score:>9.4g} {statistics.median(fresh):>13.4g} "
                  f"{max(fresh):>10.4g} {ratio:>6.3f}{verdict}")
    tuner.NOISE_REALISATIONS = noise_realisations.NOISE_REALISATIONS
    print(f"target: median over {noise_realisations.FRESH_SEEDS} fresh seeds <= {FRESH_RATIO_TARGET} × nominal")


MEASURE = """
import json, resource, sys, time
started = time.perf_counter()
from ovik.sim import identify
from ovik.sim.identification.log_file import read_log
u, y, note = read_log(sys.argv[1], ["mv"], ["pv"])
read = time.perf_counter() - started
read_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
model = identify(u, y)
print(json.dumps({"read": read, "read_peak": read_peak, "total": time.perf_counter() - started,
                  "peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024, "fit": model.fit,
                  "summary": model.summary().splitlines()[0]}))
"""


def large_log(rows: int) -> None:
    from ovik.sim import step_test
    from tuning_plants import DelayedTanh

    u, y = (values.tolist() for values in step_test(DelayedTanh, rows, -1.0, 1.0, noise=0.01, seed=1))
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "log.csv"
        with path.open("w") as file:
            file.write("sample,time,pv,sp,mv,bad\n")
            file.writelines(f"{k},{0.1 * k!r},{y[k]!r},0.0,{u[k]!r},0\n" for k in range(rows))
        size = path.stat().st_size
        done = subprocess.run([sys.executable, "-c", MEASURE, str(path)], capture_output=True, text=True,
                              env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
        if done.returncode:
            raise SystemExit(done.stderr)
    figures = json.loads(done.stdout)
    print(f"{rows} rows, {size / 1e6:.0f} MB of CSV")
    print(f"  read_log: {figures['read']:.1f} s, peak {figures['read_peak'] / 1e6:.0f} MB")
    print(f"  read_log + identify: {figures['total']:.1f} s, peak {figures['peak'] / 1e6:.0f} MB, fit "
          f"{figures['fit']:.1f} %")
    print(f"  {figures['summary']}")
    meets = figures["total"] < LARGE_LOG_SECONDS and figures["peak"] < LARGE_LOG_BYTES
    print(f"target: under {LARGE_LOG_SECONDS:g} s and {LARGE_LOG_BYTES / 1e9:g} GB: {'meets' if meets else 'MISSES'}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    print("=== scores on fresh noise")
    fresh_noise(1.0 if args.quick else 10.0)
    print("\n=== large logs")
    large_log(200_000 if args.quick else 2_000_000)


if __name__ == "__main__":
    main()
