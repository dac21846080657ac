"""tune("auto") and its baseline PID on seven plants outside the package, against the best known
scores of bench/best_known.json (how they were made is in bench/best_known.py): the targets, the
tables of the README and of docs/guides/adaptive-or-pid.md, and the guide's figure.

On each plant, with the scenario of bench/best_known.py (steps both ways, a load step, noise) and
tune's default score: tune("auto") for --seconds on --workers cores, and tune of each class with
its constructor's orders (the defaults: CFDL, PFDL l_u=2, FFDL l_y=1 l_u=2) the same way. Targets:
tune("auto") within 1.15× the best known over all structures on at least 6 of 7 plants and never
worse than the best of the defaults; result.baseline within 1.15× the best known PID on at least 6
of 7. Each best known is the smaller of the cache's and of what this run found; the column ±0.1 %
shows that the cache's best points hold (their scores with the plant's input gain 0.1 % off, the
larger ratio to their own). Last, the SIMC rule's PI from a step test's first-order fit, scored
the same way, against the baseline.

    .venv/bin/python bench/structure_bench.py [--seconds 20] [--workers 8] [--figure PNG] [--quick]
        [--known JSON]
"""

import argparse
import json
import os
from typing import Any

import numpy as np

import ovik
from ovik.sim import PID, TuneResult, fit_first_order, simulate, step_test, tune
from ovik.sim.plants.perturbed import PerturbedPlant
from ovik.sim.tuning.structure_search import Structure

from best_known import PATH, PLANTS, STEPS, WIDER, held_under_small_change, load, own_score, plant_of, reference, scenario

DEFAULTS = [("CFDL", ovik.CFDLController), ("PFDL l_u=2", ovik.PFDLController),
            ("FFDL l_y=1 l_u=2", ovik.FFDLController)]
WITHIN = 1.15
# The robust IAE: the worst over these input gains.
GAINS = (0.9, 1.0, 1.1)


def measured(result: TuneResult, factory: Any, sign: int) -> dict[str, float]:
    """The tuned loop on the scenario: nominal IAE, the worst IAE over GAINS, the input's total
    variation (its travel) and the largest overshoot of a step, in percent."""
    noise, seed = scenario(sign)["noise"], 0
    runs = [simulate(result.controller(), PerturbedPlant(factory, gain), reference, STEPS, noise=noise, seed=seed,
                     disturbance=load, record_estimates=False) for gain in GAINS]
    nominal = runs[GAINS.index(1.0)]
    return dict(nominal=nominal.metrics.iae, robust=max(run.metrics.iae for run in runs),
                travel=nominal.metrics.total_variation, overshoot=nominal.worst_step_info()["Overshoot"])


def simc_start(plant_name: str) -> tuple[str, float | None]:
    """The SIMC rule's PI from a first-order-plus-dead-time fit of a 1000-sample step test (inputs
    0 to 1, noise as in the scenario): the model, and the PI's score in the benchmark's score."""
    factory, sign = plant_of(plant_name)
    try:
        model = fit_first_order(*step_test(factory, 1000, 0.0, 1.0, noise=scenario(sign)["noise"], seed=3))
    except ValueError:
        return "no first-order model fits", None
    keywords = model.simc()
    keywords.pop("dt")  # the scenario's sample time, the PID's default
    text = f"K {model.gain:.2f}, T {model.time_constant:.1f}, dead time {model.dead_time:g}, fit {model.fit:.0f} %"
    return text, own_score(plant_name, Structure(PID))(keywords)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--figure", help="PNG of the tuned loop against its baseline PID on the first plant")
    parser.add_argument("--quick", action="store_true", help="smoke run: 2 s searches, no defaults")
    parser.add_argument("--known", default=PATH, help="the best known scores (default bench/best_known.json)")
    args = parser.parse_args()
    seconds = 2.0 if args.quick else args.seconds
    with open(args.known) as file:
        cache = json.load(file)
    print(f"=== tune('auto') and its baseline PID, {seconds:g} s on {args.workers} workers (load "
          f"{os.getloadavg()[0]:.1f}), against the best known: {cache['how']}")
    print(f"  {'plant':<16} {'auto: best structure':<20} {'score':>9} {'PID':>9} {'auto/PID':>8} | "
          f"{'best known':>10} {'(structure)':<18} {'auto/best':>9} {'best PID':>9} {'PID/best':>8} | "
          f"{'defaults':>9} {'auto/def.':>9} | {'l_y=4 best':>10} {'seconds':>7} {'±0.1 %':>7}")
    rows, counts = [], {"auto": 0, "baseline": 0, "defaults": 0}
    for name, factory, sign in PLANTS:
        known = cache["scores"][name]
        result = tune("auto", factory, reference, STEPS, time_budget=seconds, workers=args.workers, **scenario(sign))
        defaults = [] if args.quick else [
            tune(cls, factory, reference, STEPS, time_budget=seconds, workers=args.workers, **scenario(sign)).score
            for _, cls in DEFAULTS]
        pid = result.baseline
        assert pid is not None
        adaptive_known = {label: entry["score"] for label, entry in known.items() if not label.startswith("PID")}
        best_label = min(adaptive_known, key=adaptive_known.__getitem__)
        pid_label = min(("PID", "PID (DE)"), key=lambda label: known[label]["score"])
        # The best known points hold: their scores barely move with the plant 0.1 % off.
        held = max(held_under_small_change(name, label, known[label]["params"]) for label in (best_label, pid_label))
        best = min(adaptive_known[best_label], result.score, *result.structures.values(), *defaults)
        best_pid = min(known[pid_label]["score"], pid.score)
        wider = min(known[s.label]["score"] for s in WIDER)
        label = min(result.structures, key=result.structures.__getitem__)
        counts["auto"] += result.score <= WITHIN * best
        counts["baseline"] += pid.score <= WITHIN * best_pid
        counts["defaults"] += not defaults or result.score <= min(defaults)
        default_text = f"{min(defaults):9.2f} {result.score / min(defaults):9.3f}" if defaults else f"{'—':>9} {'—':>9}"
        print(f"  {name:<16} {label:<20} {result.score:9.2f} {pid.score:9.2f} {result.score / pid.score:8.3f} | "
              f"{best:10.2f} {best_label:<18} {result.score / best:9.3f} {best_pid:9.2f} {pid.score / best_pid:8.3f} | "
              f"{default_text} | {wider:10.2f} {result.seconds:7.2f} {held:7.4f}", flush=True)
        rows.append((name, label, measured(result, factory, sign), measured(pid, factory, sign), pid.score))
        if args.figure and len(rows) == 1:
            draw(name, label, result, pid, args.figure)
    plants = len(PLANTS)
    print(f"\n=== targets: tune('auto') within {WITHIN}× the best known on {counts['auto']} of {plants} plants "
          f"(target 6), never worse than the defaults on {counts['defaults']} of {plants} (target {plants}); "
          f"the baseline within {WITHIN}× the best known PID on {counts['baseline']} of {plants} (target 6)")
    print("\n=== the tuned loops on the scenario (Markdown): IAE on the plant as given and at worst of input gains "
          "0.9, 1, 1.1; the input's travel (total variation); the largest overshoot of a step")
    print("| plant | adaptive (best structure) | IAE nominal | IAE robust | input travel | overshoot % | "
          "PID: IAE nominal | IAE robust | input travel | overshoot % |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name, label, adaptive, baseline, _ in rows:
        cells = [f"{side[key]:.1f}" for side in (adaptive, baseline) for key in ("nominal", "robust", "travel",
                                                                                  "overshoot")]
        print(f"| {name} | {label} | " + " | ".join(cells[:4]) + " | " + " | ".join(cells[4:]) + " |")
    print("\n=== a rule-based start: the SIMC rule's PI from a step test's first-order fit, against the baseline PID")
    print("| plant | first-order model | SIMC PI's score | baseline PID's score | ratio |")
    print("|---|---|---|---|---|")
    for name, _, _, _, pid_score in rows:
        model, simc = simc_start(name)
        cells = (["—", f"{pid_score:.1f}", "—"] if simc is None
                 else [f"{simc:.1f}", f"{pid_score:.1f}", f"{simc / pid_score:.2f}"])
        print(f"| {name} | {model} | " + " | ".join(cells) + " |")


def draw(name: str, label: str, result: TuneResult, pid: TuneResult, path: str) -> None:
    """Output and input of the tuned structure and of its baseline PID on the scenario."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (top, bottom) = plt.subplots(2, 1, figsize=(9, 5.5), sharex=True)
    k = np.arange(STEPS)
    top.plot(k, [reference(i) for i in k], color="black", linewidth=0.8, label="reference")
    for tuned, text in ((result, label), (pid, "PID")):
        top.plot(k, tuned.response.y, linewidth=1.0, label=f"{text}, IAE {tuned.response.metrics.iae:.1f}")
        bottom.plot(k, tuned.response.u, linewidth=1.0, label=text)
    top.axvline(600, color="grey", linestyle=":", linewidth=0.8)
    bottom.axvline(600, color="grey", linestyle=":", linewidth=0.8)
    top.set_ylabel("y")
    bottom.set_ylabel("u")
    bottom.set_xlabel("sample k (load step at 600)")
    top.set_title(f"{name}: tune('auto') and its baseline PID, the same score "
                  f"({result.score:.1f} against {pid.score:.1f})", fontsize="medium")
    top.legend(fontsize="small")
    bottom.legend(fontsize="small")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    print(f"figure: {path}")


if __name__ == "__main__":
    main()
