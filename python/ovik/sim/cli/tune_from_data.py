"""``python -m ovik tune --data``: from a logged loop to the plant models the tuner runs."""

import argparse
import inspect
import warnings
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np

from ovik.pid import PID, DecentralisedPID
from ovik.sim.identification.identify import POOR_FIT, IdentifiedModel, identify
from ovik.sim.identification.log_file import DEFAULT_MAX_BYTES, FLAG_COLUMNS, read_log
from ovik.sim.interfaces import MULTI_LOOP_CLASSES, SINGLE_LOOP_CLASSES, ControllerClass
from ovik.sim.tuning.search_space import check_constructor, search_space
from ovik.sim.warning_categories import PoorFitWarning

__all__ = ["DATA_GAIN_MARGIN", "PoorFitRefused", "add_arguments", "tune_options"]

# The input-gain margin to tune an identified ensemble with. The ensemble spans what the log leaves
# uncertain, but not how the plant changes after it: on the benchmark's plant whose gain drifts, the
# controllers tuned without a margin (or with tune's ±10 % at its end gains alone) were 1.05–1.6 ×
# the defaults' IAE on the plant as it ran, depending on the seed, and 0.80 × with ±30 %, which cost
# nothing on the time-invariant plants (bench/identify_bench.py). A multi-loop controller, whose
# inputs have no bounds, needs a margin besides: without one its search found loops that suit every
# model by driving the inputs beyond the logged range, where the models no longer hold the plant.
DATA_GAIN_MARGIN = 0.3

# The reference a tuning from data runs when none is given: steps between these quantiles of
# each logged output, inside the range the models were fitted on.
REFERENCE_QUANTILES = (0.3, 0.7)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--data", type=Path, metavar="LOG.csv",
                        help="identify the plant from this CSV log (header row of column names) instead of --plant")
    parser.add_argument("--u", action="append", default=[], metavar="COLUMN",
                        help="the logged input column (repeat for each loop of a multi-loop plant)")
    parser.add_argument("--y", action="append", default=[], metavar="COLUMN",
                        help="the logged output column (repeat for each loop)")
    parser.add_argument("--drop-flagged", action="store_true",
                        help=f"keep only the longest stretch of rows with no {'/'.join(FLAG_COLUMNS)} flag set")
    parser.add_argument("--fit-figure", type=Path, help="PNG of the identified model against the log (with a poor "
                        "fit, LOG.fit.png beside the log when not given)")
    parser.add_argument("--accept-poor-fit", action="store_true",
                        help=f"tune also on a model whose held-out fit is below {POOR_FIT:g} %%")
    parser.add_argument("--max-log-bytes", type=int, default=DEFAULT_MAX_BYTES, metavar="BYTES",
                        help=f"read a log of at most this size (default {DEFAULT_MAX_BYTES}, 1 GiB)")
    orders = inspect.signature(identify).parameters
    for name, meaning in IDENTIFY_ORDERS.items():
        parser.add_argument(f"--{name.replace('_', '-')}", type=int, default=orders[name].default, dest=name,
                            help=f"{meaning} (default {orders[name].default})")


# identify's keywords the command line offers, and what each sets.
IDENTIFY_ORDERS = {
    "degree": "the most factors in a term of the identified models",
    "output_lags": "the most past outputs in an equation of the identified models",
    "input_lags": "the past inputs, from the dead time on, in an equation of the identified models",
    "max_dead_time": "the longest dead time searched, in samples",
    "ensemble": "the number of identified models to tune for the worst of",
}


class PoorFitRefused(Exception):
    """The identified model fits the log too poorly to tune on, and the user did not accept it."""


@dataclass(frozen=True)
class StepsBetween:
    """A reference stepping between two levels per loop, a quarter of the run at each."""

    low: tuple[float, ...]
    high: tuple[float, ...]
    steps: int

    def __call__(self, k: int) -> float | list[float]:
        levels = self.high if (4 * k // self.steps) % 2 == 0 else self.low
        return levels[0] if len(levels) == 1 else list(levels)


def _check_before_identifying(args: argparse.Namespace, controller_class: ControllerClass | str) -> None:
    """Names what ``tune`` would refuse once the plant is identified, which takes a while: a
    controller for another number of loops than the log's, constructor keywords it refuses."""
    for option, columns in (("--u", args.u), ("--y", args.y)):
        if not columns:
            raise ValueError(f"--data needs {option}: the logged {'input' if option == '--u' else 'output'} column "
                             f"(e.g. --u mv --y pv)")
    if controller_class == "auto":
        return  # the structures suit the loops the log has
    assert not isinstance(controller_class, str)
    loops, multi_loop = len(args.u or ()), controller_class in (*MULTI_LOOP_CLASSES, DecentralisedPID)
    if loops > 1 and not multi_loop:
        raise ValueError(f"--controller {controller_class.__name__} is a single-loop controller, but --u and --y name "
                         f"{loops} loops: use MimoCfdlController, MimoPfdlController or MimoFfdlController")
    if loops == 1 and multi_loop:
        raise ValueError(f"--controller {controller_class.__name__} is a multi-loop controller, but --u and --y name "
                         f"one loop: use CFDLController, PFDLController or FFDLController")
    fixed = {"dim": loops, **dict(args.fixed)} if multi_loop else dict(args.fixed)
    check_constructor(controller_class, search_space(fixed, dict(args.bounds), 1, controller_class))


def tune_options(args: argparse.Namespace, controller_class: ControllerClass | str) -> dict[str, Any]:
    """Identifies the logged plant (printing the model, drawing its fit) and returns what ``tune``
    takes from it: the ensemble to tune for the worst of, the gain's sign, the logged input range
    as input bounds, a reference."""
    _check_before_identifying(args, controller_class)
    u, y, note = read_log(args.data, args.u, args.y, drop_flagged=args.drop_flagged, max_bytes=args.max_log_bytes)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PoorFitWarning)  # said below, in the command's own words
        model = identify(u, y, **{name: getattr(args, name) for name in IDENTIFY_ORDERS})
    print(f"identified from {note}:\n{model.summary()}")
    poor = model.fit < POOR_FIT
    figure = args.fit_figure if args.fit_figure is not None or not poor else args.data.with_suffix(".fit.png")
    if figure is not None:
        try:
            _draw_fit(model, figure)
            print(f"fit figure: {figure}")
        except OSError as error:  # only the default path can fail here: a given one was checked
            print(f"fit figure: cannot write {figure}: {error.strerror or error}")
    if poor:
        said = f"the identified model's held-out fit is {model.fit:.1f} %, below {POOR_FIT:g} %"
        if not args.accept_poor_fit:
            raise PoorFitRefused(f"{said}: a controller tuned on it may not suit the plant. Look at the fit figure "
                                 f"({figure}); log a test that moves the input more, or one per operating region, "
                                 f"or pass --accept-poor-fit to tune on this model anyway")
        print(f"note: {said}; tuning on it as --accept-poor-fit asks")
    fixed = dict(args.fixed)
    if controller_class in (*SINGLE_LOOP_CLASSES, PID) or (controller_class == "auto" and model.loops == 1):
        fixed.setdefault("u_min", model.input_range[0])
        fixed.setdefault("u_max", model.input_range[1])
    elif controller_class != "auto":
        fixed.setdefault("dim", model.loops)
    low, high = np.quantile(model.y, REFERENCE_QUANTILES, axis=0)
    reference = args.reference or StepsBetween(tuple(low.tolist()), tuple(high.tolist()), args.steps)
    return {"plant": model.ensemble, "aggregate": args.aggregate or "worst", "fixed": fixed, "reference": reference,
                   "gain_sign": model.gain_sign if args.gain_sign is None else args.gain_sign}


def _draw_fit(model: IdentifiedModel, path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")  # a file, no window
    model.plot(path=path)
