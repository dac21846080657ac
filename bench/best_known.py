"""The best known scores that bench/structure_bench.py measures tune("auto") and its baseline PID
against, and how they were made: on each of seven plants (bench/tuning_plants.py) and the
scenario below, in tune's default score (IAE and the input's swing, the worst of the plant and its
copies with input gains 0.9 to 1.1), a 60 s search by tune of every structure of the default set
and of FFDL with l_y = 4 (does widening the set pay?), a 60 s search by tune of the PID and a 60 s
scipy differential_evolution of the PID (same bounds, same score), each on one core, eight at a
time. The figures go to bench/best_known.json, which the benchmark reads:

    .venv/bin/python bench/best_known.py [--seconds 60] [--processes 8] [--out bench/best_known.json]

It takes about a quarter of an hour on eight cores.
"""

import argparse
import concurrent.futures
import json
import math
import os
import time
from collections.abc import Callable
from dataclasses import replace
from typing import Any

import numpy as np
from scipy.optimize import differential_evolution

import ovik
from ovik.sim import PID, tune
from ovik.sim.plants.perturbed import PerturbedPlant
from ovik.sim.tuning.structure_search import Structure, default_structures

from tuning_plants import NAMED_PLANTS, steps_both_ways

STEPS = 1000
NOISE = 0.01
LOAD, LOAD_AT = -0.1, 600  # a load step at the plant's input
PLANTS: list[tuple[str, Callable[[], Any], int]] = NAMED_PLANTS  # name, factory, gain sign
WIDER = [Structure(ovik.FFDLController, {"l_y": 4, "l_u": l_u}) for l_u in (1, 2, 3)]
SEARCHED = [*default_structures(None), *WIDER, Structure(PID)]
PATH = os.path.join(os.path.dirname(__file__), "best_known.json")


reference = steps_both_ways


def load(k: int) -> float:
    return LOAD if k >= LOAD_AT else 0.0


def scenario(sign: int) -> dict[str, Any]:
    """tune's keywords for the scenario (its seed draws the noise)."""
    return dict(noise=NOISE, disturbance=load, gain_sign=sign, seed=0)


def structure_search(plant_name: str, label: str, seconds: float) -> tuple[str, str, float, dict[str, Any]]:
    """tune's search of one structure (or of the PID) for ``seconds`` on one core."""
    factory, sign = plant_of(plant_name)
    structure = structure_of(label)
    result = tune(structure.controller_class, factory, reference, STEPS, fixed=dict(structure.orders),
                  time_budget=seconds, workers=1, **scenario(sign))
    return plant_name, label, result.score, result.params


def pid_differential_evolution(plant_name: str, seconds: float) -> tuple[str, str, float, dict[str, Any]]:
    """scipy's differential_evolution of the PID on tune's own score for ``seconds``."""
    scoring = own_score(plant_name, Structure(PID))
    space = scoring_space(plant_of(plant_name)[1])
    deadline = time.perf_counter() + seconds
    best: list[Any] = [math.inf, None]

    def cost(point: np.ndarray) -> float:
        params = space.params(point)
        value = scoring(params)
        if value < best[0]:
            best[:] = [value, params]
        return value if value < math.inf else 1e300  # differential_evolution needs finite values

    with np.errstate(over="ignore"):
        differential_evolution(cost, space.bounds, rng=0, maxiter=100_000, polish=False, tol=0.0,
                               callback=lambda intermediate_result: time.perf_counter() > deadline)
    return plant_name, "PID (DE)", best[0], best[1]


def held_under_small_change(plant_name: str, label: str, params: dict[str, Any]) -> float:
    """How far a best known point's score moves when the plant's input gain is 0.1 % off, either
    way: the larger ratio to its score on the plant as given (a point that holds is near 1)."""
    scoring = own_score(plant_name, structure_of("PID" if label == "PID (DE)" else label))
    factory = plant_of(plant_name)[0]
    given = scoring(params)
    return max(replace(scoring, plants=(PerturbedPlant(factory, gain),))(params) / given for gain in (0.999, 1.001))


def own_score(plant_name: str, structure: Structure) -> Any:
    """tune's own score of a structure on a plant, from a short search of its own (a single
    candidate might diverge)."""
    factory, sign = plant_of(plant_name)
    return tune(structure.controller_class, factory, reference, STEPS, fixed=dict(structure.orders),
                max_evaluations=100, workers=1, **scenario(sign))._scoring


def structure_of(label: str) -> Structure:
    return next(structure for structure in SEARCHED if structure.label == label)


def scoring_space(sign: int) -> Any:
    from ovik.sim.tuning.search_space import search_space

    return search_space({}, None, sign, PID)


def plant_of(name: str) -> tuple[Callable[[], Any], int]:
    return next((factory, sign) for plant, factory, sign in PLANTS if plant == name)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--processes", type=int, default=8)
    parser.add_argument("--out", default=PATH)
    args = parser.parse_args()
    labels = [structure.label for structure in SEARCHED]
    known: dict[str, dict[str, Any]] = {}
    started = time.perf_counter()
    with concurrent.futures.ProcessPoolExecutor(args.processes) as pool:
        jobs = [pool.submit(structure_search, plant, label, args.seconds) for plant, _, _ in PLANTS for label in labels]
        jobs += [pool.submit(pid_differential_evolution, plant, args.seconds) for plant, _, _ in PLANTS]
        for job in concurrent.futures.as_completed(jobs):
            plant, label, score, params = job.result()
            known.setdefault(plant, {})[label] = {"score": score, "params": params}
            print(f"{plant:<16} {label:<18} {score:12.6g}   {time.perf_counter() - started:6.0f} s", flush=True)
    made = {"how": __doc__.strip().splitlines()[0] + f" ({args.seconds:g} s each, {args.processes} at a time, "
                   f"ovik {ovik.__version__})", "scores": known}
    with open(args.out, "w") as file:
        json.dump(made, file, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
