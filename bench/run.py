"""Cost per call of the controllers, side by side with what the same call costs elsewhere.

Each workload is timed against the call floor (the extension `_ovik_floor`: the same call shape
through the same binding layer, with no control work), against the same algorithm in plain
Python (the reference controllers of tests/reference, on lists), and for the multi-loop forms
against the same reference on numpy arrays. Contenders run in interleaved rounds
(A B C A B C …, the order rotated each round) and the median of each is kept, so that ratios
come from one run even on a busy machine. The cost of the bare loop (`for y, yd in inputs`) is
measured the same way and taken off every figure: what remains is the call.

Run through `bash bench/run.sh`, which builds the extension and the floor and sets PYTHONPATH
(those two and `tests/`, for the reference).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import statistics
import sys
import time
from dataclasses import dataclass, field

import numpy as np

from _ovik_floor import CallFloor
from ovik import _ovik_core as ovik
from reference import multi_loop, numpy_algebra, single_loop

PERIOD = 64  # distinct input samples, cycled


# ---------------------------------------------------------------- inputs


def siso_inputs(count=PERIOD):
    out = []
    for k in range(count):
        t = float(k % PERIOD)
        out.append((0.8 * math.sin(0.37 * t) + 0.1 * math.cos(1.3 * t), 1.0 + 0.5 * math.sin(0.1 * t)))
    return out


def mimo_samples(dim):
    samples = []
    for k in range(PERIOD):
        y = [0.0] * dim
        yd = [0.0] * dim
        for i in range(dim):
            t = k + 0.5 * i
            y[i] = 0.8 * math.sin(0.37 * t) + 0.1 * math.cos(1.3 * t)
            yd[i] = 1.0 + 0.5 * math.sin(0.1 * t + i)
        samples.append((y, yd))
    return samples


# ---------------------------------------------------------------- timing


def _runner(method):
    """A timed loop calling `obj.<method>(y, yd)` as a user's loop would (no pre-bound method).

    It walks a short list of samples `reps` times, so the inputs stay in cache whatever the count.
    """
    body = f"obj.{method}(y, yd)" if method else "pass"
    source = (
        "def run(obj, chunk, reps, clock):\n"
        "    t0 = clock()\n"
        "    for _ in reps:\n"
        "        for y, yd in chunk:\n"
        f"            {body}\n"
        "    return clock() - t0\n"
    )
    scope = {}
    exec(source, scope)  # noqa: S102 - the source is fixed above
    return scope["run"]


@dataclass
class Contender:
    label: str
    obj: object
    method: str | None
    samples: list  # the (y, yd) pairs, cycled
    calls: int = 0
    start: int = 0
    times: list = field(default_factory=list)

    def __post_init__(self):
        self.run = _runner(self.method)

    def _timed(self):
        """Times the next `calls` calls; each round starts one sample further on."""
        n = len(self.samples)
        size = min(self.calls, n)
        chunk = [self.samples[(self.start + k) % n] for k in range(size)]
        self.start = (self.start + 1) % n
        return self.run(self.obj, chunk, range(self.calls // size), time.perf_counter_ns)

    def calibrate(self, target_ns, max_calls):
        self.calls = 1
        while True:
            elapsed = self._timed()
            if elapsed >= target_ns or self.calls >= max_calls:
                break
            grown = int(self.calls * 1.2 * target_ns / max(elapsed, 1)) + 1
            self.calls = min(max_calls, max(self.calls * 2, grown))
        if self.calls > len(self.samples):  # whole passes over the samples
            self.calls -= self.calls % len(self.samples)

    def time_round(self):
        self.times.append(self._timed() / self.calls)

    @property
    def median(self):
        return statistics.median(self.times)


def measure(contenders, rounds, target_ns, max_calls):
    loop = Contender("loop", None, None, contenders[0].samples)
    for c in contenders:
        c.calibrate(target_ns, max_calls)
    loop.calibrate(target_ns, max_calls=max(c.calls for c in contenders))
    everyone = [loop, *contenders]
    for r in range(rounds):
        shift = r % len(everyone)
        for c in everyone[shift:] + everyone[:shift]:
            c.time_round()
    overhead = loop.median
    result = {"loop": overhead}
    for c in contenders:
        result[c.label] = max(c.median - overhead, 0.0)
    return result


# ---------------------------------------------------------------- workloads


def siso_workloads():
    """(name, ovik object, ovik method, floor method, floor width, plain-Python object)."""
    return [
        ("CFDLController.update", ovik.CFDLController(), "update", "update_cfdl", 0, single_loop.Cfdl()),
        ("PFDLController.update l_u=1", ovik.PFDLController(l_u=1), "update", "update", 0, single_loop.Pfdl(l_u=1)),
        ("PFDLController.update l_u=3", ovik.PFDLController(l_u=3), "update", "update", 0, single_loop.Pfdl(l_u=3)),
        ("FFDLController.update l_y=2 l_u=2", ovik.FFDLController(l_y=2, l_u=2), "update", "update", 0,
         single_loop.Ffdl(l_y=2, l_u=2)),
        ("PFDLController.update_logged l_u=3", ovik.PFDLController(l_u=3), "update_logged", "update_logged", 3,
         single_loop.Pfdl(l_u=3)),
    ]


MIMO_FORMS = [
    ("compact", ovik.MimoCfdlController, multi_loop.MimoCfdl),
    ("partial", ovik.MimoPfdlController, multi_loop.MimoPfdl),
    ("full", ovik.MimoFfdlController, multi_loop.MimoFfdl),
]


def on_numpy(reference_type, dim):
    return reference_type(dim, algebra=numpy_algebra)


def as_arrays(samples):
    return [(numpy_algebra.vector(y), numpy_algebra.vector(yd)) for y, yd in samples]


def verify(dims):
    """The references compute what the extension computes; otherwise the comparison is void."""
    inputs = siso_inputs(40)
    for name, ours, method, _, _, theirs in siso_workloads():
        for y, yd in inputs:
            a, b = getattr(ours, method)(y, yd), getattr(theirs, method)(y, yd)
            if a != b:
                sys.exit(f"pure-Python reference of {name} differs: {a!r} != {b!r}")
    for form, ours_type, reference_type in MIMO_FORMS:
        for dim in dims:
            ours, pure, vec = ours_type(dim), reference_type(dim), on_numpy(reference_type, dim)
            samples = mimo_samples(dim)[:20]
            for (y, yd), (y_array, yd_array) in zip(samples, as_arrays(samples)):
                a = ours.update(y, yd)
                b = pure.update(y, yd)
                c = vec.update(y_array, yd_array)
                if not (np.allclose(a, b, rtol=1e-9, atol=1e-12) and np.allclose(a, c, rtol=1e-9, atol=1e-12)):
                    sys.exit(f"reference of multi-loop {form} dim {dim} differs")


def fit_exponent(points):
    """Least-squares slope of log(ns) against log(dim)."""
    xs = [math.log(d) for d, _ in points]
    ys = [math.log(ns) for _, ns in points]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def run(args):
    quick = args.quick
    rounds = args.rounds or (3 if quick else 21)
    target_ns = (0.3 if quick else 4.0) * 1e6
    max_calls = 200_000
    table_dims = [2, 8] if quick else [2, 8, 32, 128]
    growth_dims = [4, 8, 16, 32] if quick else [32, 64, 128, 256]
    verify(table_dims[:2])

    rows = []
    for name, ours, method, floor_method, width, pure in siso_workloads():
        contenders = [
            Contender("ovik", ours, method, siso_inputs()),
            Contender("floor", CallFloor(width), floor_method, siso_inputs()),
            Contender("python", pure, method, siso_inputs()),
        ]
        rows.append({"workload": name, "kind": "single", **measure(contenders, rounds, target_ns, max_calls)})
        print(f"  measured {name}", file=sys.stderr)

    growth = {}
    for form, ours_type, reference_type in MIMO_FORMS:
        points = []
        for dim in sorted(set(table_dims) | set(growth_dims)):
            samples = mimo_samples(dim)
            contenders = [
                Contender("ovik", ours_type(dim), "update", samples),
                Contender("floor", CallFloor(0), "update_multi", samples),
            ]
            if dim in table_dims:
                contenders += [
                    Contender("python", reference_type(dim), "update", samples),
                    Contender("numpy", on_numpy(reference_type, dim), "update", as_arrays(samples)),
                ]
            figures = measure(contenders, rounds, target_ns, max_calls)
            if dim in growth_dims:
                points.append((dim, figures["ovik"]))
            if dim in table_dims:
                rows.append({"workload": f"Mimo {form} update dim={dim}", "kind": "multi", "form": form,
                             "dim": dim, **figures})
            print(f"  measured multi-loop {form} dim {dim}", file=sys.stderr)
        growth[form] = {"dims": [d for d, _ in points], "ns": [ns for _, ns in points],
                        "exponent": fit_exponent(points)}
    return rows, growth


# ---------------------------------------------------------------- report


def ratios(row):
    out = {"vs_floor": row["ovik"] / row["floor"] if row["floor"] > 0 else math.inf,
           "python_x": row["python"] / row["ovik"]}
    if "numpy" in row:
        out["numpy_x"] = row["numpy"] / row["ovik"]
    return out


def targets(rows, growth):
    """(description, holds) for each target that the measured workloads cover."""
    checks = []
    floor_limits = {
        "CFDLController.update": 1.25,
        "PFDLController.update l_u=1": 1.6,
        "PFDLController.update l_u=3": 1.6,
        "FFDLController.update l_y=2 l_u=2": 1.6,
        "PFDLController.update_logged l_u=3": 1.4,
    }
    for row in rows:
        r = ratios(row)
        name = row["workload"]
        if row["kind"] == "single":
            checks.append((f"{name} <= {floor_limits[name]} x floor", r["vs_floor"] <= floor_limits[name]))
            checks.append((f"{name} >= 40x faster than Python", r["python_x"] >= 40))
        elif row["dim"] in (2, 8):
            checks.append((f"{name} <= 2 x floor", r["vs_floor"] <= 2))
            checks.append((f"{name} >= 30x faster than numpy", r["numpy_x"] >= 30))
        elif row["dim"] == 128:
            need = 1.0 if row["form"] == "compact" else 2.0
            holds = r["numpy_x"] > 1 if need == 1.0 else r["numpy_x"] >= need
            checks.append((f"{name} {'faster than' if need == 1.0 else '>= 2x faster than'} numpy", holds))
    for form in ("partial", "full"):
        g = growth[form]
        checks.append((f"growth exponent {form} dim {g['dims'][0]}-{g['dims'][-1]} <= 2.1", g["exponent"] <= 2.1))
    return checks


def print_report(rows, growth, rounds):
    print(f"ns per call (median of {rounds} interleaved rounds, bare-loop cost taken off); "
          "x = times slower than ovik")
    head = f"{'workload':<38}{'loop':>7}{'floor':>9}{'ovik':>10}{'/floor':>8}{'python':>12}{'x':>8}{'numpy':>11}{'x':>8}"
    print(head)
    print("-" * len(head))
    for row in rows:
        r = ratios(row)
        numpy_cells = f"{row['numpy']:>11.0f}{r['numpy_x']:>8.1f}" if "numpy" in row else ""
        print(f"{row['workload']:<38}{row['loop']:>7.1f}{row['floor']:>9.1f}{row['ovik']:>10.1f}"
              f"{r['vs_floor']:>8.2f}{row['python']:>12.0f}{r['python_x']:>8.1f}{numpy_cells}")
    print()
    for form, g in growth.items():
        points = ", ".join(f"{d}: {ns:.0f}" for d, ns in zip(g["dims"], g["ns"]))
        print(f"growth exponent, multi-loop {form}: {g['exponent']:.2f}  (ns per call by dim: {points})")
    print()
    for text, holds in targets(rows, growth):
        print(f"{'holds ' if holds else 'MISSED'}  {text}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smoke run: few rounds, small dims")
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 21, quick 3)")
    parser.add_argument("--json", metavar="FILE", help="also write the figures as JSON to FILE")
    args = parser.parse_args()
    rows, growth = run(args)
    rounds = args.rounds or (3 if args.quick else 21)
    print_report(rows, growth, rounds)
    if args.json:
        report = {"rounds": rounds, "quick": args.quick, "rows": [{**row, **ratios(row)} for row in rows],
                  "growth": growth, "targets": [{"target": t, "holds": h} for t, h in targets(rows, growth)],
                  "cpus": os.cpu_count(), "load_average": os.getloadavg()}
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(report, f, indent=2)


if __name__ == "__main__":
    main()
