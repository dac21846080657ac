"""``python -m ovik tune``: tune a controller for a plant named on the command line, or for the
plant that logged a CSV file (``--data``)."""

import argparse
import importlib
import statistics
import sys
import warnings
from pathlib import Path
from typing import Any

import ovik
from ovik._files import check_writable
from ovik.sim.cli import tune_from_data
from ovik.pid import PID
from ovik.sim.interfaces import MULTI_LOOP_CLASSES, PID_CLASSES, SINGLE_LOOP_CLASSES
from ovik.sim.warning_categories import EstimatorFrozenWarning
from ovik.sim.tuning.tuner import (
    DEFAULT_CHATTER_WEIGHT,
    DEFAULT_GAIN_MARGIN,
    TuneError,
    TuneResult,
    checked_settings,
    tune,
)

__all__ = ["add_arguments", "run"]

# The exit status of a run stopped by Ctrl-C, as shells report it.
INTERRUPTED = 130

# A tuned loop that scores more than this times its worst case between the gains it was tuned
# for is worth a note: it breaks where the search did not look.
FRAGILE = 1.1

CONTROLLERS: dict[str, Any] = {cls.__name__: cls for cls in (*SINGLE_LOOP_CLASSES, *MULTI_LOOP_CLASSES, *PID_CLASSES)}
CONTROLLERS["auto"] = "auto"
# The classes whose tuned parameters a file holds (--out).
WRITTEN = (*SINGLE_LOOP_CLASSES, PID, "auto")


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--plant", action="append", type=named_object, metavar="MODULE:FACTORY",
                        help="zero-argument callable returning a fresh plant, e.g. myplants:Heater; repeated, "
                             "the score is the mean or the worst over the plants (--aggregate)")
    tune_from_data.add_arguments(parser)
    parser.add_argument("--reference", type=named_object, metavar="MODULE:CALLABLE",
                        help="the reference as a callable of the sample index k (with --data: by default steps "
                             "between the 30 %% and 70 %% quantiles of the logged output)")
    parser.add_argument("--controller", required=True, choices=sorted(CONTROLLERS),
                        help="the class to tune, or auto: search the form and orders (a PID tuned beside them)")
    parser.add_argument("--baseline", action="store_true",
                        help="also tune a PID on the same score within the budget, and compare (always with auto)")
    parser.add_argument("--workers", type=int, default=None,
                        help="processes of this machine the search runs on (default: every core; 1: this one)")
    parser.add_argument("--fixed", action="append", default=[], type=keyword, metavar="NAME=VALUE",
                        help="a constructor keyword kept as given (repeatable), e.g. l_u=2 or u_max=1.5")
    parser.add_argument("--steps", type=int, default=1000, help="samples per closed-loop run (default 1000)")
    parser.add_argument("--objective", default="iae", choices=["iae", "ise", "itae"],
                        help="the error measure the score adds up: integral of the absolute, squared or time-weighted "
                             "absolute error (default iae)")
    parser.add_argument("--effort-weight", type=float, default=0.0, help="weight of the input's total variation")
    parser.add_argument("--chatter-weight", type=float, default=DEFAULT_CHATTER_WEIGHT,
                        help=f"weight of the input's swing in output units (default {DEFAULT_CHATTER_WEIGHT:g}; "
                             f"0 for the plain objective)")
    parser.add_argument("--bounds", action="append", default=[], type=bounds_pair, metavar="NAME=LOW,HIGH",
                        help="a searched parameter's range (repeatable), e.g. rho=0.1,1")
    parser.add_argument("--aggregate", default=None, choices=["mean", "worst"],
                        help="over several --plant, or the identified models with --data: the mean score or the "
                             "worst (default mean, with --data worst)")
    parser.add_argument("--noise", type=float, default=0.0, help="measurement noise standard deviation")
    parser.add_argument("--disturbance", type=named_object, metavar="MODULE:CALLABLE",
                        help="a load disturbance as a callable of the sample index k")
    parser.add_argument("--disturbance-at", default="input", choices=["input", "output"],
                        help="where the disturbance is added (default: the plant's input)")
    parser.add_argument("--time-budget", type=float, default=None, help="seconds for the search (default 10)")
    parser.add_argument("--max-evaluations", type=int, default=None,
                        help="stop after this many candidates (default: the time budget alone)")
    parser.add_argument("--gain-margin", type=float, default=None,
                        help=f"tune for the worst of input gains from 1 − this to 1 + this (default "
                        f"{DEFAULT_GAIN_MARGIN}, with --data {tune_from_data.DATA_GAIN_MARGIN}: the plant drifts on after its "
                        f"log; 0: the plant as given)")
    parser.add_argument("--extra-dead-time", type=int, default=0, metavar="SAMPLES",
                        help="also tune for the plant with this many samples of dead time more")
    parser.add_argument("--gain-sign", type=int, default=None, choices=[1, -1],
                        help="sign of the plant's gain (default 1, or the identified model's)")
    parser.add_argument("--seed", type=int, default=0,
                        help="seed of the search's random sample and of the noise (default 0)")
    parser.add_argument("--out", type=Path, help="parameter file to write (single-loop controllers), "
                        "replaced only after a successful search")
    parser.add_argument("--figure", type=Path, help="PNG of the best run (on the nominal model with --data), "
                        "written only after a successful search")
    parser.add_argument("--sensitivity", type=Path, metavar="PNG",
                        help="PNG of the tuned loop's IAE against the plant's input gain, 0.5 to 1.5, written only "
                        "after a successful search")
    parser.add_argument("--save-partial", action="store_true",
                        help="write --out, --figure and --sensitivity also when Ctrl-C stopped the search early")


def named_object(text: str) -> Any:
    module, _, name = text.partition(":")
    if not module or not name:
        raise argparse.ArgumentTypeError(f"expected MODULE:NAME, got {text!r}")
    try:
        return getattr(importlib.import_module(module), name)
    except (ImportError, AttributeError) as error:
        raise argparse.ArgumentTypeError(f"cannot load {text!r}: {error}") from None


def bounds_pair(text: str) -> tuple[str, tuple[float, float]]:
    name, sep, values = text.partition("=")
    low, comma, high = values.partition(",")
    try:
        if not (sep and name and comma):
            raise ValueError
        return name, (float(low), float(high))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected NAME=LOW,HIGH, got {text!r}") from None


def keyword(text: str) -> tuple[str, Any]:
    name, sep, value = text.partition("=")
    if not sep or not name:
        raise argparse.ArgumentTypeError(f"expected NAME=VALUE, got {text!r}")
    if value in ("None", "null"):
        return name, None
    for convert in (int, float):
        try:
            return name, convert(value)
        except ValueError:
            pass
    raise argparse.ArgumentTypeError(f"{name}: {value!r} is not a number")


def run(args: argparse.Namespace) -> int:
    """Tunes and reports; a bad argument is a message and exit status 2, as argparse does."""
    try:
        return _tune_and_report(args)
    except (TypeError, ValueError) as error:
        print(f"python -m ovik tune: error: {error}", file=sys.stderr)
        return 2


def _tune_and_report(args: argparse.Namespace) -> int:
    controller_class = CONTROLLERS[args.controller]
    if args.out is not None and controller_class not in WRITTEN:
        raise ValueError(f"--out writes single-loop parameters; {args.controller} has none to write")
    _check_outputs(args)
    if (args.plant is None) == (args.data is None):
        raise ValueError("give either --plant or --data")
    if args.gain_margin is None:
        args.gain_margin = DEFAULT_GAIN_MARGIN if args.data is None else tune_from_data.DATA_GAIN_MARGIN
    # Identifying the plant takes a while: a bad setting is named before it, not after.
    checked_settings(args.steps, args.noise, args.effort_weight, args.chatter_weight, args.gain_margin,
                      args.extra_dead_time, args.objective, args.aggregate or "mean", args.max_evaluations,
                      args.time_budget, args.seed)
    if args.data is None:
        if args.reference is None:
            raise ValueError("--reference is needed with --plant")
        options = {"plant": args.plant, "reference": args.reference, "fixed": dict(args.fixed),
                   "aggregate": args.aggregate or "mean", "gain_sign": 1 if args.gain_sign is None else args.gain_sign}
    else:
        try:
            options = tune_from_data.tune_options(args, controller_class)
        except tune_from_data.PoorFitRefused as refused:
            print(f"python -m ovik tune: not tuned: {refused}", file=sys.stderr)
            return 1
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", EstimatorFrozenWarning)  # said in the report, in the command's words
            result = tune(controller_class, steps=args.steps, bounds=dict(args.bounds), objective=args.objective,
                          effort_weight=args.effort_weight, chatter_weight=args.chatter_weight, noise=args.noise,
                          disturbance=args.disturbance, disturbance_at=args.disturbance_at,
                          time_budget=args.time_budget, max_evaluations=args.max_evaluations,
                          gain_margin=args.gain_margin, extra_dead_time=args.extra_dead_time, seed=args.seed,
                          workers=args.workers, baseline=args.baseline or None, **options)
    except TuneError as error:
        print(f"python -m ovik tune: the search found nothing: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("python -m ovik tune: aborted", file=sys.stderr)
        return INTERRUPTED
    _report(args, result)
    interrupted = result.stopped_by == "interrupted"
    if interrupted and not args.save_partial:
        print("stopped early by Ctrl-C: nothing written (--save-partial writes a partial result)")
        return INTERRUPTED
    _save(args, result)
    return INTERRUPTED if interrupted else 0


def _check_outputs(args: argparse.Namespace) -> None:
    """Names an output that could not be written, before the search rather than after it."""
    figures = {"--figure": args.figure, "--fit-figure": args.fit_figure, "--sensitivity": args.sensitivity}
    for option, path in {"--out": args.out, **figures}.items():
        if path is not None:
            check_writable(path, option)
    if any(path is not None for path in figures.values()):
        import matplotlib

        matplotlib.use("Agg")  # files, no window
        from ovik.sim.analysis.figures import image_format

        for option, path in figures.items():
            if path is not None:
                image_format(path, option)


def _score_name(args: argparse.Namespace) -> str:
    """The objective and the weighted terms the score adds to it: the run's own IAE, in the summary
    line below the score, is the objective alone."""
    terms = [args.objective]
    if args.effort_weight:
        terms.append(f"{args.effort_weight:g} × input variation")
    if args.chatter_weight:
        terms.append(f"{args.chatter_weight:g} × input swing")
    return " + ".join(terms)


def _report(args: argparse.Namespace, result: TuneResult) -> None:
    if result.structures:
        _report_structures(args, result)
    tuned = result.controller_class.__name__ if args.controller == "auto" else args.controller
    print(f"ovik {ovik.__version__}: {tuned} tuned in {result.seconds:.1f} s, "
          f"{result.evaluations} evaluations of {args.steps} samples (stopped by {result.stopped_by})")
    for name, value in result.params.items():
        print(f"  {name} = {value!r}")
    score = _score_name(args)
    print(f"  {score} = {result.score:.6g} worst case ({_uncertainty(args)}), "
          f"{result.nominal_score:.6g} nominal")
    interrupted = result.stopped_by == "interrupted"
    # After Ctrl-C the user waits for the way out, not for more closed loops.
    worst_between = result.score if interrupted else result.worst_between_gains()
    if result.gain_margin and not interrupted:
        print(f"  {score} = {worst_between:.6g} at worst between those gains")
    if args.noise and not interrupted:
        fresh = result.fresh_noise_scores()
        print(f"  {score} = {statistics.median(fresh):.6g} median, {max(fresh):.6g} at worst nominal on {len(fresh)} "
              f"noise seeds the search did not use")
    print(f"  {result.response.summary()}")
    if worst_between > FRAGILE * result.score:
        print(f"note: between the gains it was tuned for, the loop scores up to {worst_between / result.score:.3g}× "
              f"its worst case at them; look at its sensitivity curve (--sensitivity)")
    if result.at_bounds:
        sides = ", ".join(f"{name} ({side})" for name, side in result.at_bounds.items())
        print(f"note: on a bound of the search: {sides}"
              + ("; the estimator hardly learns there: the tuned controller is a fixed linear controller, with no "
                 "adaptation (to ask for adaptation, tune for several --plant that span the operating points, "
                 "--aggregate worst)" if result.estimator_frozen else ""))


def _report_structures(args: argparse.Namespace, result: TuneResult) -> None:
    """The structures searched, best first, and the PID tuned beside them, each with its score and
    its ratio to the PID's (below 1: better than the PID)."""
    baseline = result.baseline
    rows = sorted(result.structures.items(), key=lambda item: item[1])
    if baseline is not None:
        rows.append((f"{baseline.controller_class.__name__} (baseline)", baseline.score))
    against = baseline.score if baseline is not None else rows[0][1]
    width = max(len(label) for label, _ in rows)
    print(f"{_score_name(args)}, worst case ({_uncertainty(args)}), of every structure searched; ratio to the "
          + ("PID's" if baseline is not None else "best"))
    print(f"  {'structure':<{width}} {'score':>12} {'ratio':>7}")
    for label, score in rows:
        print(f"  {label:<{width}} {score:12.6g} {score / against:7.3f}")
    if baseline is not None:
        verdict = "better than" if result.score < baseline.score else "no better than"
        print(f"the best structure, {rows[0][0]}, is {verdict} the PID tuned on the same score: "
              f"{result.score / baseline.score:.3f} × its score")


def _save(args: argparse.Namespace, result: TuneResult) -> None:
    if args.out is not None:
        print(f"parameter file: {result.to_yaml(args.out)}")
    if args.figure is not None:
        result.response.plot(f"{args.controller}, tuned", path=args.figure)
        print(f"figure: {args.figure}")
    if args.sensitivity is not None:
        result.sensitivity().plot(f"{args.controller}, tuned", path=args.sensitivity)
        print(f"sensitivity: {args.sensitivity}")


def _uncertainty(args: argparse.Namespace) -> str:
    """What the worst case covers."""
    parts = ["the identified models"] if args.data is not None else []
    if args.gain_margin:
        parts.append(f"input gain ±{100 * args.gain_margin:g} %")
    if args.extra_dead_time:
        parts.append(f"{args.extra_dead_time} more sample(s) of dead time")
    return ", ".join(parts) or "the plant as given"
