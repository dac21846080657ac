"""Figures of ovik.sim: what simulate costs over a hand-written loop, and how good the tuner is.

1. simulate against the same loop written by hand (same plant, controller, reference, noise),
   in interleaved rounds, best of each: the ratio is simulate's overhead. Then lockstep runs
   (ovik.sim.simulation.batch) against one run at a time, by population size.
2. tune on the demonstration's single-loop plant (1000 samples, no noise) for the three forms,
   against the hand-tuned parameters in docs/concepts.md, nominal and worst case.
3. tune on six plants that are not in the package, for the three forms, with its defaults (robust
   to ±10 % input gain) and with gain_margin=0, each judged nominal (the plant as given), worst
   case (the worst of tune's nine input gains from 0.9 to 1.1), at the ends (the worst of input
   gains 0.9, 1.0 and 1.1) and nominal as it holds (the worst of input gains 0.999, 1 and 1.001),
   in the default score (IAE and the chatter term); against plain
   scipy.optimize.differential_evolution given the same budget, bounds and score, and against
   long exhaustive searches for each inside the default ranges (a grid, then Nelder–Mead from its
   best points); last, how many searches meet each target. Figures of the tuned loops go to
   --figures.
4. Evaluations per second on a 2-worker Dask LocalCluster (restarts side by side) against the
   serial path, and the best scores of each.
5. Evaluations per second of tune on this machine's cores (workers=, a search per worker) on a
   Python plant, against the serial rate: the target is at least 0.6 × workers × the serial rate,
   up to 8 workers. Sections 2–4 search with workers=1, as they compare searches of one core.

    .venv/bin/python bench/sim_bench.py [--quick] [--no-exhaustive] [--figures DIR]
        [--seeds N] [--exhaustive-cache FILE] [--local-cores]

--quick: a smoke run (short budgets, no exhaustive search); the full run takes many minutes.
"""

import argparse
import functools
import itertools
import json
import math
import os
import random
import time
from collections.abc import Callable
from typing import Any

import numpy as np
from scipy.optimize import differential_evolution, minimize

import ovik
from ovik.sim import simulate, simulate_many, tune
from ovik.sim.analysis.metrics import input_reversals
from ovik.sim.plants import SwitchingPlant, switching_plant
from ovik.sim.plants.perturbed import Perturbation
from ovik.sim.simulation.scenario import Scenario
from ovik.sim.tuning.robustness import perturbations
from ovik.sim.tuning.score import ClosedLoopScore
from ovik.sim.tuning.search_space import PARAMETERS, search_space
from ovik.sim.tuning.tuner import DEFAULT_CHATTER_WEIGHT, DEFAULT_GAIN_MARGIN

from tuning_plants import NAMED_PLANTS, DelayedTanh, steps_both_ways

STEPS = 1000
HAND_TUNED = dict(eta=1.0, mu=1.0, rho=1.0, lambda_=0.1, initial_phi=0.5)
FORMS: list[tuple[str, Any, dict[str, int]]] = [
    ("CFDL", ovik.CFDLController, {}),
    ("PFDL l_u=2", ovik.PFDLController, {"l_u": 2}),
    ("FFDL l_y=1 l_u=1", ovik.FFDLController, {"l_y": 1, "l_u": 1}),
]
# Below the 10 s target, so the last population and the final run fit inside it.
TUNE_SECONDS = 9.0
GRID_POINTS = 7  # per parameter: 7^5 = 16 807 points
REFINE_FROM = 5  # best grid points refined by Nelder–Mead
# tune's default copies (the ends and gains between), the worst case the targets name (the ends),
# and a finer look at the gains between.
ROBUST = perturbations(DEFAULT_GAIN_MARGIN, 0, None)
ENDS = ((1.0 - DEFAULT_GAIN_MARGIN, 0), (1.0 + DEFAULT_GAIN_MARGIN, 0))
FINE = tuple((float(g), 0) for g in np.linspace(1.0 - DEFAULT_GAIN_MARGIN, 1.0 + DEFAULT_GAIN_MARGIN, 21) if g != 1.0)
# The nominal score that holds: the worst of the plant and of its input gain 0.1 % off either way.
# The best nominal points of a search for the exact plant often break there, and no model is that
# close to its plant.
HOLD_GAIN = 0.001
HOLDS = ((1.0 - HOLD_GAIN, 0), (1.0 + HOLD_GAIN, 0))
# A tuned point's parameters moved at random by this share of their values, this many times: how
# much of its nominal score is the exact point's alone.
JITTER, JITTERED_COPIES = 1e-4, 8


def demo_reference(k: int) -> float:
    return 0.5 if (k // (STEPS // 10)) % 2 == 0 else -0.5


demo_plant = functools.partial(SwitchingPlant, switch_at=STEPS // 2)


extra_reference = steps_both_ways


# The first six: the dead-zone valve came later, and the known figures below were made without it.
EXTRA_PLANTS: list[tuple[str, Callable[[], Any], int]] = NAMED_PLANTS[:6]  # name, factory, gain sign


# ---------------------------------------------------------------- 1. simulate's overhead


def hand_loop(controller: Any, plant: Any, reference: Callable[[int], float], steps: int, noise: float,
              estimates: bool) -> tuple[list[float], ...]:
    """What a user writes without ovik.sim: the same calls in the same order, the same noise, the
    same signals kept."""
    rng = random.Random(0)
    ys, rs, us, phis = [], [], [], []
    for k in range(steps):
        y = plant.output()
        r = reference(k)
        u = controller.update(y + rng.gauss(0.0, noise) if noise else y, r)
        plant.step(u)
        ys.append(y)
        rs.append(r)
        us.append(u)
        if estimates:
            phis.append(controller.get_phi())
    return ys, rs, us, phis


def overhead(rounds: int) -> None:
    print(f"=== simulate against a hand-written loop keeping the same signals (PFDL l_u=2, {STEPS} samples; "
          f"best of {rounds} interleaved rounds, the figure least disturbed by other work on the machine)")
    print(f"  {'plant':<13} {'noise':<6} {'estimates':<9} {'hand µs/sample':>15} {'simulate µs/sample':>19} {'ratio':>6}")
    cases = itertools.product((("demo plant", demo_plant), ("delayed tanh", DelayedTanh)), (0.0, 0.002), (False, True))
    for (plant_name, plant), noise, estimates in cases:
        contenders: dict[str, Callable[[], object]] = {
            "hand": lambda: hand_loop(ovik.PFDLController(**HAND_TUNED), plant(), demo_reference, STEPS, noise,
                                      estimates),
            "simulate": lambda: simulate(ovik.PFDLController(**HAND_TUNED), plant, demo_reference, STEPS,
                                         noise=noise, seed=0, record_estimates=estimates),
        }
        times: dict[str, list[float]] = {name: [] for name in contenders}
        for _ in range(rounds):
            for name, run in contenders.items():
                started = time.perf_counter()
                run()
                times[name].append(time.perf_counter() - started)
        hand, simulated = (min(times[name]) for name in contenders)
        print(f"  {plant_name:<13} {noise:<6g} {'yes' if estimates else 'no':<9} {1e6 * hand / STEPS:15.2f} "
              f"{1e6 * simulated / STEPS:19.2f} {simulated / hand:6.2f}")


# ---------------------------------------------------------------- lockstep


def lockstep(sizes: tuple[int, ...]) -> None:
    print(f"\n=== lockstep: n PFDL controllers on n copies of the demo plant in numpy, against n simulate runs "
          f"({STEPS} samples)")
    print(f"  {'n':>5} {'one at a time runs/s':>21} {'lockstep runs/s':>16} {'ratio':>6}")
    rng = random.Random(1)
    factory = switching_plant(STEPS // 2)
    reference = [demo_reference(k) for k in range(STEPS)]
    for n in sizes:
        params = [dict(rho=rng.uniform(0.1, 1.0), lambda_=10 ** rng.uniform(-2, 1), eta=rng.uniform(0.1, 2.0))
                  for _ in range(n)]
        started = time.perf_counter()
        for p in params:
            simulate(ovik.PFDLController(**p), factory, reference, STEPS, record_estimates=False)
        single = time.perf_counter() - started
        started = time.perf_counter()
        simulate_many([ovik.PFDLController(**p) for p in params], factory.batch(n), reference, STEPS)
        together = time.perf_counter() - started
        print(f"  {n:5d} {n / single:21.0f} {n / together:16.0f} {single / together:6.2f}")


# ---------------------------------------------------------------- 2. the demonstration's plant


def demo_targets(seconds: float) -> None:
    print(f"\n=== tune on the demo's single-loop plant ({STEPS} samples, no noise, budget {seconds:g} s): the default "
          f"score (IAE and the chatter term), nominal and worst of tune's {len(ROBUST) + 1} input gains from "
          f"1 − {DEFAULT_GAIN_MARGIN:g} to 1 + {DEFAULT_GAIN_MARGIN:g}")
    print(f"  {'form':<18} {'hand nominal':>13} {'hand worst':>11} {'tuned nominal':>14} {'tuned worst':>12} "
          f"{'worst tuned/hand':>17} {'seconds':>8} {'runs':>6}")
    reference = [demo_reference(k) for k in range(STEPS)]
    for name, cls, orders in FORMS:
        hand_params = {**orders, **HAND_TUNED}
        hand = [default_score(cls, demo_plant, reference, copies)(hand_params) for copies in ((), ROBUST)]
        result = tune(cls, demo_plant, demo_reference, STEPS, fixed=orders, time_budget=seconds, workers=1)
        print(f"  {name:<18} {hand[0]:13.4f} {hand[1]:11.4f} {result.nominal_score:14.4f} {result.score:12.4f} "
              f"{result.score / hand[1]:17.3f} {result.seconds:8.2f} {result.evaluations:6d}")


# ---------------------------------------------------------------- 3. against an exhaustive search


def default_score(cls: Any, plant: Callable[[], Any], reference: list[float],
                  copies: tuple[Perturbation, ...]) -> ClosedLoopScore:
    """tune's default score (IAE and the default chatter term), the worst over the plant and these copies."""
    return ClosedLoopScore(controller_class=cls, plants=(plant,), scenario=Scenario(reference, STEPS),
                           chatter_weight=DEFAULT_CHATTER_WEIGHT, perturbations=copies)


def benchmark_score(cls: Any, plant: Callable[[], Any], copies: tuple[Perturbation, ...] = ROBUST) -> ClosedLoopScore:
    return default_score(cls, plant, [extra_reference(k) for k in range(STEPS)], copies)


def jittered(nominal: ClosedLoopScore, params: dict[str, Any], own: float) -> float:
    """The worst nominal score of JITTERED_COPIES copies of ``params`` with each searched parameter
    moved by JITTER of its value at random (kept where the move leaves its valid range), over
    ``own``, the nominal score of ``params`` itself."""
    rng = np.random.default_rng(0)
    worst = -math.inf
    for _ in range(JITTERED_COPIES):
        moved = dict(params)
        for name, (_, _, valid) in PARAMETERS.items():
            if name in moved:
                value = moved[name] * (1.0 + JITTER * rng.standard_normal())
                moved[name] = value if valid(abs(value)) else moved[name]
        worst = max(worst, nominal(moved))
    return worst / own


def scipy_baseline(cls: Any, orders: dict[str, int], plant: Callable[[], Any], sign: int, seconds: float,
                   seed: int) -> tuple[float, int]:
    """Plain differential_evolution on the same score, bounds and budget: best score, evaluations."""
    space = search_space(orders, None, sign)
    score = benchmark_score(cls, plant)
    deadline = time.perf_counter() + seconds
    best = [math.inf, 0]

    def cost(point: np.ndarray) -> float:
        value = score(space.params(point))
        best[:] = [min(best[0], value), best[1] + 1]
        return value if value < math.inf else 1e300  # differential_evolution needs finite values

    with np.errstate(over="ignore"):  # the spread of failed candidates' 1e300 overflows in scipy, harmlessly
        differential_evolution(cost, space.bounds, rng=seed, maxiter=100_000, polish=False, tol=0.0,
                               callback=lambda intermediate_result: time.perf_counter() > deadline)
    return best[0], best[1]


def exhaustive(cls: Any, orders: dict[str, int], plant: Callable[[], Any], sign: int,
               copies: tuple[Perturbation, ...]) -> tuple[float, float]:
    """Best score of a grid over the default ranges refined by Nelder–Mead; seconds. A grid point
    that cannot enter the best REFINE_FROM so far stops early, as in the tuner."""
    started = time.perf_counter()
    space = search_space(orders, None, sign)
    score = benchmark_score(cls, plant, copies)
    axes = [np.linspace(lo, hi, GRID_POINTS) for lo, hi in space.bounds]
    grid = [np.array(point) for point in itertools.product(*axes)]
    scores: list[float] = []
    for first in range(0, len(grid), 50):
        bound = sorted(scores)[REFINE_FROM - 1] if len(scores) >= REFINE_FROM else math.inf
        batch = grid[first:first + 50]
        scores += score.many([space.params(point) for point in batch], [bound] * len(batch))
    best = min(scores)
    for index in np.argsort(scores)[:REFINE_FROM]:
        result = minimize(lambda p: score(space.params(p)), grid[index], method="Nelder-Mead", bounds=space.bounds,
                          options={"maxfev": 600, "xatol": 1e-5, "fatol": 1e-10})
        best = min(best, float(result.fun))
    return best, time.perf_counter() - started


def exhaustive_searches(cache: str | None) -> Callable[[str, str], list[tuple[float, float]]]:
    """The exhaustive searches of a plant and form, nominal, worst case (tune's default copies),
    worst of the end gains and nominal as it holds: from ``cache`` (a JSON
    file, read again for each, so another process may be filling it) when it holds them, else run
    and added to it. They depend on the score, not on the tuner."""
    known: dict[str, list[tuple[float, float]]] = {}

    def searches(plant_name: str, form: str) -> list[tuple[float, float]]:
        key = f"{plant_name} | {form}"
        if cache is not None and os.path.exists(cache):
            with open(cache) as file:
                known.update(json.load(file))
        if key not in known:
            plant, sign = next((factory, sign) for name, factory, sign in EXTRA_PLANTS if name == plant_name)
            cls, orders = next((cls, orders) for name, cls, orders in FORMS if name == form)
            known[key] = [exhaustive(cls, orders, plant, sign, copies) for copies in ((), ROBUST, ENDS, HOLDS)]
            if cache is not None:
                with open(cache + ".part", "w") as file:
                    json.dump(known, file, indent=1)
                os.replace(cache + ".part", cache)
        return known[key]

    return searches


def general_targets(seconds: float, with_exhaustive: bool, seeds: int, figures: str | None,
                    cache: str | None = None) -> None:
    print(f"\n=== tune on plants outside the package ({STEPS} samples, no noise, budget {seconds:g} s, seeds 0–{seeds - 1}) "
          f"with its defaults and with gain_margin=0; scores: the default (IAE and the chatter term), nominal, worst "
          f"of tune's {len(ROBUST) + 1} input gains from 1 − {DEFAULT_GAIN_MARGIN:g} to 1 + {DEFAULT_GAIN_MARGIN:g}, "
          f"worst of the ends and 1 ('ends'), worst of {len(FINE) + 1} gains over that range, worst of 1 and "
          f"1 ± {HOLD_GAIN:g} ('held'), the nominal score's growth with the parameters moved by {JITTER:g} of "
          f"their values at random ('jit.', the worst of {JITTERED_COPIES}); against scipy's differential_evolution "
          f"with the same budget, bounds and score"
          + (f" and exhaustive searches for each score ({GRID_POINTS}^5 grid + Nelder–Mead from the best "
             f"{REFINE_FROM});"
             f" best known = the best of those and of every tuned figure of the seed" if with_exhaustive else ""))
    print(f"  {'plant':<15} {'form':<18} {'seed':>4} | {'nominal':>9} {'worst':>9} {'ends':>9} {'fine':>9} "
          f"{'IAE':>9} {'reversed':>8} {'jit.':>6} {'runs':>5} | {'DE worst':>9} {'DE runs':>7} {'tuned/DE':>8} | "
          f"{'m0 nominal':>10} {'m0 worst':>9} {'m0 held':>9} {'m0 jit.':>7} {'runs':>5} | {'costs':>5} {'buys':>5}"
          + (f" | {'best nom.':>9} {'best worst':>10} {'best ends':>9} {'best held':>9} {'minutes':>7} | "
             f"{'worst/best':>10} {'ends/best':>9} {'nom./best':>9} {'m0 nom./best':>12} {'nom./held':>9} "
             f"{'m0 nom./held':>12}" if with_exhaustive else ""))
    known = exhaustive_searches(cache)
    figures_of_rows: list[list[dict[str, float]]] = []
    for (plant_name, plant, sign), (name, cls, orders) in itertools.product(EXTRA_PLANTS, FORMS):
        searches = known(plant_name, name) if with_exhaustive else None
        robust, ends, fine, held, plain = (benchmark_score(cls, plant, copies)
                                           for copies in (ROBUST, ENDS, FINE, HOLDS, ()))
        row: list[dict[str, float]] = []
        for seed in range(seeds):
            result, nominal = (tune(cls, plant, extra_reference, STEPS, fixed=orders, gain_sign=sign,
                                    time_budget=seconds, seed=seed, gain_margin=margin, workers=1)
                               for margin in (DEFAULT_GAIN_MARGIN, 0.0))
            baseline, baseline_runs = scipy_baseline(cls, orders, plant, sign, result.seconds, seed)
            nominal_worst, tuned_ends, nominal_held = robust(nominal.params), ends(result.params), held(nominal.params)
            tuned_jitter = jittered(plain, result.params, result.nominal_score)
            nominal_jitter = jittered(plain, nominal.params, nominal.score)
            line = (f"  {plant_name:<15} {name:<18} {seed:4d} | {result.nominal_score:9.3f} {result.score:9.3f} "
                    f"{tuned_ends:9.3f} {fine(result.params):9.3f} {result.response.metrics.iae:9.3f} "
                    f"{input_reversals(result.response.u):8.2f} {tuned_jitter:6.2f} {result.evaluations:5d} | "
                    f"{baseline:9.3f} {baseline_runs:7d} "
                    f"{result.score / baseline:8.3f} | {nominal.score:10.3f} {nominal_worst:9.3f} {nominal_held:9.3f} "
                    f"{nominal_jitter:7.2f} "
                    f"{nominal.evaluations:5d} | {result.nominal_score / nominal.score:5.2f} "
                    f"{nominal_worst / result.score:5.2f}")
            if searches is not None:
                figures_of_seed = dict(nominal=result.nominal_score, worst=result.score, m0=nominal.score,
                                       jitter=tuned_jitter, m0_jitter=nominal_jitter)
                (search_nominal, nominal_spent), (search_worst, worst_spent), (search_ends, ends_spent), \
                    (search_held, held_spent) = searches
                best_nominal = min(search_nominal, nominal.score, result.nominal_score)
                best_worst = min(search_worst, result.score, nominal_worst, baseline)
                best_ends = min(search_ends, tuned_ends, ends(nominal.params))
                best_held = min(search_held, nominal_held, held(result.params))
                figures_of_seed.update(best_nominal=best_nominal, best_worst=best_worst, best_held=best_held)
                row.append(figures_of_seed)
                line += (f" | {best_nominal:9.3f} {best_worst:10.3f} {best_ends:9.3f} {best_held:9.3f} "
                         f"{(nominal_spent + worst_spent + ends_spent + held_spent) / 60:7.1f} | "
                         f"{result.score / best_worst:10.3f} {tuned_ends / best_ends:9.3f} "
                         f"{result.nominal_score / best_nominal:9.3f} {nominal.score / best_nominal:12.3f} "
                         f"{result.nominal_score / best_held:9.3f} {nominal.score / best_held:12.3f}")
            print(line, flush=True)
            if figures is not None and seed == 0:
                import matplotlib

                matplotlib.use("Agg")
                path = f"{figures}/{plant_name.replace(' ', '_')}_{name.split()[0]}.png"
                result.response.plot(f"{plant_name}, {name}: tuned", path=path)
        figures_of_rows.append(row)
    if with_exhaustive:
        target_counts(figures_of_rows)


def target_counts(rows: list[list[dict[str, float]]]) -> None:
    """How many searches meet each target, against the best known of their own seed and of every
    seed of their plant and form (a basin that one seed found and another missed then counts as a
    miss), and the nominal targets against the best nominal score that holds."""
    searches = sum(len(row) for row in rows)
    over_seeds = [{key: min(seed[key] for seed in row) for key in row[0]} for row in rows if row]
    checks = [
        ("default: worst case within 1.1× the best known worst case", "worst", "best_worst", 1.1),
        ("default: nominal within 1.25× the best known nominal", "nominal", "best_nominal", 1.25),
        ("default: nominal within 1.25× the best known nominal that holds", "nominal", "best_held", 1.25),
        ("gain_margin=0: nominal within 5 % of the best known nominal", "m0", "best_nominal", 1.05),
        ("gain_margin=0: nominal within 5 % of the best known nominal that holds", "m0", "best_held", 1.05),
    ]
    print(f"\n=== targets met, of {searches} searches: against the best known of the search's seed / of all seeds")
    for text, figure, best, factor in checks:
        own = sum(seed[figure] <= factor * seed[best] for row in rows for seed in row)
        every = sum(seed[figure] <= factor * best_of[best] for row, best_of in zip(rows, over_seeds) for seed in row)
        print(f"  {text:<72} {own:3d} / {every:3d}")
    for text, figure in (("default", "jitter"), ("gain_margin=0", "m0_jitter")):
        grown = [seed[figure] for row in rows for seed in row]
        print(f"  {text}: nominal score more than 1.1× / 2× its own with the parameters moved by {JITTER:g}: "
              f"{sum(g > 1.1 for g in grown)} / {sum(g > 2.0 for g in grown)} (at most {max(grown):.2f}×)")


def dask_payoff(seconds: float, rounds: int) -> None:
    """Evaluations per second with a 2-worker LocalCluster, which runs restarts side by side, against
    the serial path, and the best scores the two found (each the best of its rounds)."""
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        print("\n=== Dask: distributed is not installed")
        return
    print(f"\n=== Dask: evaluations per second, 2-worker LocalCluster against serial (PFDL, budget {seconds:g} s; "
          f"best of {rounds} interleaved rounds, after a first search that brings the workers up)")
    print(f"  {'plant':<28} {'ms/run':>7} {'serial ev/s':>12} {'Dask ev/s':>10} {'ratio':>6} "
          f"{'serial best':>12} {'Dask best':>10}")
    # The longest runs about 1 ms (a target's plant); the shortest are the cheapest the tuner meets.
    cases = [("demo plant, 2000 samples", demo_plant, 2000), ("demo plant, 1000 samples", demo_plant, STEPS),
             ("demo plant, 100 samples", demo_plant, 100)]
    with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        executor = client.get_executor()
        tune(ovik.PFDLController, demo_plant, demo_reference, 100, fixed={"l_u": 2}, max_evaluations=100,
             executor=executor)
        for name, plant, steps in cases:
            per_run = math.inf
            for _ in range(5):
                started = time.perf_counter()
                simulate(ovik.PFDLController(l_u=2, **HAND_TUNED), plant, demo_reference, steps, record_estimates=False)
                per_run = min(per_run, time.perf_counter() - started)
            rates: dict[str, list[float]] = {"serial": [], "Dask": []}
            best = {"serial": math.inf, "Dask": math.inf}
            for _, (way, pool) in itertools.product(range(rounds), (("serial", None), ("Dask", executor))):
                result = tune(ovik.PFDLController, plant, demo_reference, steps, fixed={"l_u": 2}, time_budget=seconds,
                              workers=1 if pool is None else None,
                              executor=pool)
                rates[way].append(result.evaluations / result.seconds)
                best[way] = min(best[way], result.score)
            serial, dask = max(rates["serial"]), max(rates["Dask"])
            print(f"  {name:<28} {1e3 * per_run:7.2f} {serial:12.0f} {dask:10.0f} {dask / serial:6.2f} "
                  f"{best['serial']:12.3f} {best['Dask']:10.3f}   load {os.getloadavg()[0]:.2f}", flush=True)


def whole_run_iae(response: Any) -> float:
    """IAE as a callable objective, which no run stops early for (see local_cores)."""
    return float(np.abs(response.error).sum())


def local_cores(seconds: float, counts: tuple[int, ...], rounds: int) -> None:
    """tune's evaluations per second with ``workers`` of this machine's cores (independent
    searches, one per process) on the delayed tanh plant in Python, against workers=1; each the
    best of interleaved rounds, after a search per count that forks its kept processes. The
    objective is a callable, so that every evaluation is a whole run: with a named one, a search
    whose random stream leads it where most trials stop early makes more evaluations per second,
    by a quarter or more on this plant, which would be counted as the cores' doing."""
    print(f"\n=== tune on local cores: evaluations per second on the delayed tanh plant in Python (PFDL l_u=2, "
          f"{STEPS} samples, every evaluation a whole run, budget {seconds:g} s; best of {rounds} interleaved "
          f"rounds; other work on the machine shows in its load); target: at least 0.6 × workers × the serial rate")
    print(f"  {'workers':>7} {'ev/s':>9} {'× serial':>9} {'/ workers':>9} {'target':>7} {'best':>10} {'load':>6}")
    for workers in counts:
        tune(ovik.PFDLController, DelayedTanh, extra_reference, STEPS, fixed={"l_u": 2}, max_evaluations=workers,
             workers=workers, objective=whole_run_iae)
    rates: dict[int, list[float]] = {workers: [] for workers in counts}
    best = {workers: math.inf for workers in counts}
    for _, workers in itertools.product(range(rounds), counts):
        result = tune(ovik.PFDLController, DelayedTanh, extra_reference, STEPS, fixed={"l_u": 2},
                      time_budget=seconds, workers=workers, objective=whole_run_iae)
        rates[workers].append(result.evaluations / result.seconds)
        best[workers] = min(best[workers], result.score)
    serial = max(rates[1]) if 1 in rates else math.nan
    for workers in counts:
        rate = max(rates[workers])
        share = rate / serial / workers
        print(f"  {workers:7d} {rate:9.0f} {rate / serial:9.2f} {share:9.2f} {'met' if share >= 0.6 else 'MISSED':>7} "
              f"{best[workers]:10.3f} {os.getloadavg()[0]:6.2f}", flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smoke run: short budgets, no exhaustive search")
    parser.add_argument("--no-exhaustive", action="store_true", help="skip the exhaustive search (minutes)")
    parser.add_argument("--seeds", type=int, default=1, help="tune each plant and form with seeds 0 … n−1")
    parser.add_argument("--figures", help="folder for the figures of the tuned loops (seed 0)")
    parser.add_argument("--exhaustive-cache", help="JSON file keeping the exhaustive searches' results between runs "
                                                   "(they depend on the score only, not on the tuner)")
    parser.add_argument("--local-cores", action="store_true", help="section 5 alone (about two minutes)")
    args = parser.parse_args()
    if args.local_cores:
        local_cores(2.0 if args.quick else 5.0, (1, 2, 4, 8), rounds=1 if args.quick else 3)
        return
    seconds = 0.5 if args.quick else TUNE_SECONDS
    overhead(rounds=3 if args.quick else 15)
    lockstep((50,) if args.quick else (50, 200, 1000))
    demo_targets(seconds)
    general_targets(seconds, with_exhaustive=not (args.quick or args.no_exhaustive), seeds=args.seeds,
                    figures=args.figures, cache=args.exhaustive_cache)
    dask_payoff(2.0 if args.quick else seconds, rounds=1 if args.quick else 2)
    local_cores(2.0 if args.quick else 5.0, (1, 2, 4, 8), rounds=1 if args.quick else 3)


if __name__ == "__main__":
    main()
