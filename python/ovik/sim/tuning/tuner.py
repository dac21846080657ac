"""Automatic tuning: the constructor keywords that minimise a closed-loop objective (the search
itself is in ovik.sim.tuning.search, its restarts on an executor in
ovik.sim.tuning.restarts_on_executor)."""

import concurrent.futures
import contextlib
import math
import numbers
import os
import pickle
import time
import warnings
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import Any, Literal

import numpy as np

from ovik.sim.analysis.response import Response
from ovik.sim.interfaces import (
    MULTI_LOOP_CLASSES,
    SINGLE_LOOP_CLASSES,
    Controller,
    ControllerClass,
    DisturbedAt,
    PlantFactory,
    Reference,
)
from ovik.pid import PID, DecentralisedPID, write_pid_file
from ovik.sim.parameter_file import write_parameter_file
from ovik.sim.simulation.checks import (
    check_noise,
    check_non_negative,
    check_output,
    check_steps,
    plant_instance,
    signal_values,
)
from ovik.sim.simulation.disturbance import check_disturbed_at
from ovik.sim.simulation.scenario import Scenario
from ovik.sim.tuning.frozen_estimator import frozen_at, warn_if_frozen
from ovik.sim.tuning.interrupt import StopOnFirstInterrupt
from ovik.sim.tuning.noise_realisations import FRESH_SEEDS, NOISE_REALISATIONS, fresh_seeds
from ovik.sim.tuning.progress import Progress
from ovik.sim.tuning.restarts_on_executor import run_restarts_on_executor
from ovik.sim.tuning.robustness import (
    SENSITIVITY_GAINS,
    Sensitivity,
    between_gains,
    perturbations,
    scenario_sensitivity,
)
from ovik.sim.tuning.score import NAMED_OBJECTIVES, Aggregate, ClosedLoopScore, Objective
from ovik.sim.tuning.search import Limits, Search, StopReason, Trial, TuneError
from ovik.sim.tuning.search_space import SearchSpace, check_constructor, search_space, tuned_parameters
from ovik.sim.tuning.searches_on_local_cores import (
    StreamOrder,
    evaluation_shares,
    local_pool,
    record_in_order,
    run_streams,
)
from ovik.sim.tuning.structure_search import (
    Searched,
    Structure,
    baseline_structure,
    checked_structures,
    search_structures,
    structure_space,
)

__all__ = ["StopReason", "Trial", "TuneError", "TuneResult", "tune"]

DEFAULT_TIME_BUDGET = 10.0
# Plant gains drift by 5–10 % with operating point, wear and temperature.
DEFAULT_GAIN_MARGIN = 0.1
# Weight of the input's swing (metrics.input_swing) in the score by default: plain IAE rewards
# inputs that alternate every sample; with this weight the tuned loops of the benchmark's plants
# move their inputs smoothly (see bench/sim_bench.py and its figures).
DEFAULT_CHATTER_WEIGHT = 1.0
CONTROLLER_CLASS_TEXT = "'auto', one of the ovik controller classes, ovik.sim.PID or ovik.sim.DecentralisedPID"
# Processes of this machine a search runs on when ``workers`` is not given; None: every core.
DEFAULT_WORKERS: int | None = None
@dataclass(frozen=True, eq=False, kw_only=True)
class TuneResult:
    """What :func:`tune` found: the best constructor keywords, their scores, the search's history
    and the best run, with the means to look at the tuned loop beyond the search.

    Made by :func:`tune`, not by hand.

    See Also
    --------
    ovik.sim.tuning.robustness.sensitivity : the sensitivity curve of any controller factory.

    Examples
    --------
    >>> import functools, ovik
    >>> from ovik.sim import tune
    >>> from ovik.sim.plants import SwitchingPlant
    >>> plant = functools.partial(SwitchingPlant, switch_at=150)
    >>> result = tune(ovik.CFDLController, plant, [0.5] * 300, 300, max_evaluations=30)
    >>> controller = result.controller()  # a fresh controller with the best parameters
    >>> type(controller).__name__
    'CFDLController'
    >>> result.score <= result.history[0].score
    True
    >>> curve = result.sensitivity(gains=[0.9, 1.0, 1.1])
    >>> list(curve.iae)
    ['every input']
    """

    controller_class: ControllerClass
    params: dict[str, Any]
    """Every constructor keyword, fixed ones included: ``controller_class(**params)`` rebuilds it."""
    score: float
    """What the search minimised: each plant's worst over its perturbed copies (the worst case;
    the nominal score when ``gain_margin`` is 0 and there is no extra dead time), aggregated over the plants."""
    nominal_score: float
    """The same objective and aggregate on the plants as given."""
    gain_margin: float
    evaluations: int
    seconds: float
    stopped_by: StopReason
    """Why the search ended: its ``time_budget`` or ``max_evaluations`` was spent, it was
    ``interrupted`` (Ctrl-C), or every parameter was fixed (``nothing to search``)."""
    history: list[Trial]
    """Every evaluation in the order it was made (on an executor, in the order the restarts sent
    their trials back; on several workers, each search's after the one before; from
    ``tune("auto")``, the best structure's). A trial of the global search that was sure to lose to
    the point it challenged stopped early and shows score inf."""
    response: Response
    """The best run (on the first plant), with the estimates recorded."""
    _scoring: ClosedLoopScore = field(repr=False)
    at_bounds: dict[str, str] = field(default_factory=dict)
    """The searched parameters whose best value lies on a bound of the search: name -> "lower" or
    "upper". An optimum on a bound may lie beyond it: widen that range and compare."""
    structures: dict[str, float] = field(default_factory=dict)
    """From ``tune("auto")`` (and ``baseline=True``): the best score of every structure searched,
    by its label (e.g. ``"FFDL l_y=2 l_u=1"``); this result is the best one's."""
    baseline: "TuneResult | None" = None
    """From ``tune("auto")`` (and ``baseline=True``): the PID (one per loop for a multi-loop plant)
    tuned on the same score, plants, perturbations, noise and disturbance within the same budget;
    ``result.score / result.baseline.score`` below 1, the adaptive controller wins."""

    def sensitivity(self, gains: Sequence[float] = SENSITIVITY_GAINS) -> Sensitivity:
        """IAE of the tuned controller against the input gain of the first plant (0.5 to 1.5 by
        default), with the tuning's reference, steps, noise (the mean over its realisations) and
        disturbance: where the loop breaks."""
        scoring = self._scoring
        curve = scenario_sensitivity(self.controller, scoring.plants[0], scoring.scenarios, gains)
        return replace(curve, tuned_for=(1.0 - self.gain_margin, 1.0 + self.gain_margin))

    def worst_between_gains(self) -> float:
        """The score at the worst of 18 input gains between 1 − and 1 + ``gain_margin`` (see
        :func:`~ovik.sim.tuning.robustness.between_gains`), most of them gains the search does not score, and
        of the plants as given: well above ``score``, the loop breaks between the gains it was
        tuned for (look at :meth:`sensitivity`). Runs the loops when called; ``score`` when
        ``gain_margin`` is 0."""
        if not self.gain_margin:
            return self.score
        copies = tuple((gain, 0) for gain in between_gains(self.gain_margin, self.params.get("dim")))
        return replace(self._scoring, perturbations=copies)(self.params)

    def fresh_noise_scores(self, count: int = FRESH_SEEDS) -> list[float]:
        """The nominal score (the plants as given) on ``count`` noise seeds no search used, one
        realisation each: how much of ``nominal_score`` holds on noise the search did not see.
        Runs the loops when called; without noise every one is ``nominal_score``."""
        scoring = replace(self._scoring, perturbations=(), noise_realisations=1)
        scenario = scoring.scenario
        if not scenario.noise or scenario.seed is None:
            return [self.nominal_score] * count
        return [replace(scoring, scenario=replace(scenario, seed=seed))(self.params)
                for seed in fresh_seeds(scenario.seed, count)]

    @property
    def estimator_frozen(self) -> bool:
        """True when the best point has ``eta`` at its lower bound or ``mu`` at its upper one: the
        estimate then hardly learns, and the tuned controller is a fixed linear controller that may
        only suit the plant it was tuned on (``tune`` warns with an
        :class:`~ovik.sim.EstimatorFrozenWarning`)."""
        return bool(frozen_at(self.at_bounds))

    def __repr__(self) -> str:
        return (f"TuneResult({self.controller_class.__name__}, score={self.score!r}, evaluations={self.evaluations}, "
                f"seconds={self.seconds:.3g}, stopped_by={self.stopped_by!r}, params={self.params!r})")

    def controller(self) -> Controller:
        return self.controller_class(**self.params)

    def to_yaml(self, path: str | Path) -> str:
        """Writes the parameter file (single-loop controllers only) and returns its path, which
        ``ovik.load_config_from_yaml(True, path)`` reads back to these values; for a PID, the file
        of its keywords that ``ovik.pid.read_pid_file`` and ``ovik.run`` read."""
        controller = self.controller()
        if isinstance(controller, PID):
            return str(write_pid_file(Path(path), controller.parameters))
        if not isinstance(controller, SINGLE_LOOP_CLASSES):
            raise TypeError(f"to_yaml: the parameter file holds single-loop parameters, "
                            f"not {self.controller_class.__name__}'s")
        return str(write_parameter_file(Path(path), controller.__getnewargs__()))


def tune(controller_class: ControllerClass | Literal["auto"], plant: PlantFactory | Sequence[PlantFactory], reference: Reference,
         steps: int, *, fixed: Mapping[str, Any] | None = None, bounds: Mapping[str, tuple[float, float]] | None = None,
         objective: Objective = "iae", effort_weight: float = 0.0, chatter_weight: float = DEFAULT_CHATTER_WEIGHT,
         aggregate: Aggregate = "mean", gain_margin: float = DEFAULT_GAIN_MARGIN, extra_dead_time: int = 0,
         gain_sign: int = 1, max_evaluations: int | None = None, time_budget: float | None = None, seed: int = 0,
         executor: concurrent.futures.Executor | None = None, noise: float = 0.0,
         disturbance: Reference | None = None, disturbance_at: DisturbedAt = "input",
         progress: bool | None = None, workers: int | None = None,
         structures: Sequence[ControllerClass | tuple[ControllerClass, Mapping[str, int]]] | None = None,
         baseline: bool | None = None) -> TuneResult:
    """Searches ``rho``, ``lambda_``, ``eta``, ``mu`` and ``initial_phi`` of ``controller_class``
    for the smallest ``objective`` of a :func:`~ovik.sim.simulate` run of ``steps`` samples (for
    :class:`~ovik.sim.PID` its ``gain``, ``integral_time`` and ``derivative_time``; for
    :class:`~ovik.sim.DecentralisedPID` each loop's, ``gain_1`` …).

    ``controller_class="auto"`` searches the form and orders too (see
    ovik.sim.tuning.structure_search): ``structures`` (by default the compact form, the partial
    form with l_u 2–3 and the full form with l_y 1–3 × l_u 1–3, multi-loop for a plant whose output
    is a sequence) by successive halving within the budget, and returns the best one's result with
    ``result.structures``, every structure's best score. It tunes the PID beside them on the same
    score (``result.baseline``); ``baseline=True`` asks for it beside a fixed class.

    Robust by default: each candidate runs on every plant and on perturbed copies of it (see
    ``gain_margin``), and a plant's score is the worst of these. A candidate the constructor
    refuses, whose loop leaves the band around the reference (see
    :mod:`ovik.sim.simulation.divergence`) or diverges, or whose plant raises an ordinary exception
    scores inf, with the reason in its :class:`Trial`.

    Parameters
    ----------
    controller_class : type or "auto"
        One of the ovik controller classes, :class:`~ovik.sim.PID` or
        :class:`~ovik.sim.DecentralisedPID`; ``"auto"`` searches the structures too.
    plant : PlantFactory or list of them
        A plant factory that returns a fresh plant on each call, or a list of them: the score is
        then the mean or the worst (``aggregate``) over them.
    reference : callable of k, or array
        As :func:`~ovik.sim.simulate` takes it. The reference and the disturbance are evaluated
        once, before the search, and their values are shared by every candidate.
    steps : int
        Samples of each run.
    fixed : mapping or None
        Constructor keywords kept as given: orders, ``dim``, ``u_min``/``u_max``, or a tuned
        parameter pinned.
    bounds : mapping of name to (low, high), or None
        Ranges that replace the default ones.
    objective : {"iae", "ise", "itae"} or callable of the Response
        What a run scores.
    effort_weight : float
        Weight of the input's total variation, added to the objective.
    chatter_weight : float
        Weight of the input's swing (:func:`~ovik.sim.analysis.metrics.input_swing`: its total
        variation in output units, by the run's own ranges), added to the objective; 1 by
        default, which keeps the tuner from choosing inputs that alternate every sample for a
        slightly smaller error. 0 scores the plain objective.
    aggregate : {"mean", "worst"}
        How the plants' scores combine.
    gain_margin : float
        The perturbed copies: the plant with its input scaled by 1 − ``gain_margin`` and
        1 + ``gain_margin`` and by gains between them, at ¼, ½ and ¾ of the way (each input in
        turn for a multi-loop plant, at ½ alone; see
        :func:`~ovik.sim.tuning.robustness.perturbations`). 0 tunes for the plants as given.
    extra_dead_time : int
        Samples of dead time that add delayed copies of the plant and of its end gains.
    gain_sign : {1, -1}
        The sign of the plant's gain, which ``initial_phi`` takes.
    max_evaluations : int or None
        The search stops after this many evaluations.
    time_budget : float or None
        The search stops after this many seconds (10 s when neither this nor
        ``max_evaluations`` is given): the call ends within the budget plus about one closed-loop
        run, since the budget is checked between the runs of a candidate too (the first call in a
        process also imports scipy, about a second more).
    seed : int
        Picks the search's random sample, and the noise.
    executor : concurrent.futures.Executor or None
        Runs the search's restarts side by side (e.g. a Dask client's ``get_executor()``), each a
        whole restart in one task, as many at once as it runs tasks (a Dask client's executor and
        the standard pools tell how many; this machine's processors for any other), while the
        calling process waits. Each restart draws its own random stream from ``seed``: the
        search is not the one made in process, and it changes from call to call as restarts end
        in another order. Outside a thread pool the plant factories and a callable objective
        must pickle, and the processes of an executor other than a Dask client's must run on this
        machine (Ctrl-C reaches them through a multiprocessing manager's flag).
    noise, disturbance, disturbance_at
        As :func:`~ovik.sim.simulate` takes them: a load disturbance tunes for its rejection.
        With noise, each run is scored on five noise realisations, the same for every candidate,
        and its score is their mean (a search with noise costs five times the runs): scored on
        one, a search tunes to that sequence. :meth:`TuneResult.fresh_noise_scores` scores the
        result on seeds no search used.
    progress : bool or None
        A one-line progress display on stderr for a search that takes more than a second: always
        (True), never (False), or when stderr is a terminal (None).
    workers : int or None
        Processes of this machine (every core this process may use when None) that run as many
        independent searches, forked for the search, each with its own random stream and an even
        share of ``max_evaluations``; their trials are recorded in their order, so ``seed``,
        ``max_evaluations`` and ``workers`` make the search repeatable. Plant factories,
        reference and objective that do not pickle are searched in this process alone (with a
        warning when ``workers`` was given). 1 searches in this process; not with ``executor``.
    structures : list of classes or (class, orders) pairs, or None
        With ``"auto"``: the structures searched (by default CFDL, PFDL with ``l_u`` 2–3 and
        FFDL with ``l_y`` 1–3 × ``l_u`` 1–3; their multi-loop forms for a plant whose output is
        a sequence).
    baseline : bool or None
        Also tune the PID on the same score within the same budget (``result.baseline``); by
        default with ``"auto"`` alone.

    Returns
    -------
    TuneResult
        The best parameters, their scores, the search's history and the best run. The first
        Ctrl-C stops the search and returns the best result so far
        (``stopped_by="interrupted"``).

    Raises
    ------
    TuneError
        When no candidate completes: it says why the first ones failed, or that the time budget
        ended before the first candidate's runs were done.
    TypeError, ValueError
        For a bad argument, named in the message, before the search starts.
    KeyboardInterrupt
        On a second Ctrl-C, or on the first before any candidate completed.

    Warns
    -----
    EstimatorFrozenWarning
        When the best point has ``eta`` on its lower bound or ``mu`` on its upper one: the tuned
        controller is then a fixed linear one, with no adaptation.

    Examples
    --------
    >>> import ovik
    >>> from ovik.sim import tune
    >>> from ovik.sim.plants import FirstOrderDeadTime
    >>> result = tune(ovik.PFDLController, FirstOrderDeadTime, [0.5] * 300, 300, max_evaluations=40)
    >>> result.evaluations, result.stopped_by
    (40, 'max_evaluations')
    >>> sorted(result.params)
    ['eta', 'initial_phi', 'lambda_', 'mu', 'rho']
    """
    from scipy.optimize import minimize  # type: ignore[import-untyped]  # noqa: F401 - not search time
    from scipy.stats import qmc  # type: ignore[import-untyped]  # noqa: F401

    started = time.perf_counter()
    steps, noise, effort_weight, chatter_weight, gain_margin, extra_dead_time = checked_settings(
        steps, noise, effort_weight, chatter_weight, gain_margin, extra_dead_time, objective, aggregate,
        max_evaluations, time_budget, seed)
    if isinstance(controller_class, str):
        if controller_class != "auto":
            raise ValueError(f"controller_class must be {CONTROLLER_CLASS_TEXT}, got {controller_class!r}")
        dim = _plant_loops(plant)
        candidates = checked_structures(structures, dim)
    else:
        if structures is not None:
            raise ValueError("structures: the set of structures is searched by tune('auto', ...)")
        dim = _checked_class(controller_class, fixed)
        candidates = [_structure_of(controller_class, fixed)]
    plants = _checked_plants(plant, dim)
    baseline = controller_class == "auto" if baseline is None else baseline
    if controller_class == "auto" or baseline:
        return _tune_structures(
            candidates, baseline, plants, dim, dict(fixed or {}), dict(bounds or {}), gain_sign, steps, reference, objective,
            effort_weight, chatter_weight, aggregate, gain_margin, extra_dead_time, noise, disturbance,
            disturbance_at, max_evaluations, time_budget, seed, executor, workers, progress, started)
    assert not isinstance(controller_class, str)
    space = search_space(fixed, bounds, gain_sign, controller_class)
    check_constructor(controller_class, space)
    reference_values = signal_values(reference, steps, dim, "reference")
    disturbance_values = None if disturbance is None else signal_values(disturbance, steps, dim, "disturbance")
    disturbance_at = check_disturbed_at(disturbance_at)
    if time_budget is None and max_evaluations is None:
        time_budget = DEFAULT_TIME_BUDGET
    score = ClosedLoopScore(controller_class=controller_class, plants=plants,
                            scenario=Scenario(reference_values, steps, noise, seed, disturbance_values, disturbance_at),
                            objective=objective, effort_weight=effort_weight, chatter_weight=chatter_weight,
                            aggregate=aggregate, perturbations=perturbations(gain_margin, extra_dead_time, dim),
                            noise_realisations=NOISE_REALISATIONS)
    if executor is not None and not isinstance(executor, concurrent.futures.Executor):
        raise TypeError(f"executor must be a concurrent.futures.Executor (e.g. a Dask client's get_executor()), "
                        f"got {type(executor).__name__}")
    if executor is not None and not isinstance(executor, concurrent.futures.ThreadPoolExecutor):
        _check_pickles(score)
    workers = local_workers(workers, executor, score, space)
    with StopOnFirstInterrupt() as interrupt:
        search = Search(score, space, Progress(progress, time_budget, max_evaluations),
                        Limits(max_evaluations, None if time_budget is None else started + time_budget, interrupt))
        rng = np.random.default_rng(seed)
        if executor is not None and space.names:
            stopped_by = run_restarts_on_executor(search, rng, executor)
        elif workers > 1:
            stopped_by = _on_local_cores(search, rng, workers)
        else:
            stopped_by = search.run(rng)
        result = _finished(search, interrupt, stopped_by, gain_margin, started)
    warn_if_frozen(result)
    return result


def _finished(search: Search, interrupt: StopOnFirstInterrupt, stopped_by: StopReason, gain_margin: float,
              started: float) -> TuneResult:
    """The result of a search that has ended: its best point's recorded run on the first plant."""
    if search.best_params is None:
        if interrupt.requested:
            raise KeyboardInterrupt
        raise search.failure() from search.first_exception
    score = search.score
    response = score.run(search.best_params, score.plants[0], record_estimates=True)
    assert response is not None  # it ran to its end during the search
    # The first plant's nominal run is the response; only further plants, or further noise
    # realisations, need runs of their own.
    nominal_score = (score.of_response(response) if len(score.plants) == 1 and len(score.scenarios) == 1
                     else replace(score, perturbations=())(search.best_params))
    return TuneResult(controller_class=score.controller_class, params=search.best_params, score=search.best_score,
                      nominal_score=nominal_score, gain_margin=gain_margin, evaluations=len(search.history),
                      seconds=time.perf_counter() - started, stopped_by=stopped_by, history=search.history,
                      response=response, _scoring=score, at_bounds=search.space.at_bounds(search.best_params))


def _tune_structures(candidates: list[Structure], with_baseline: bool, plants: tuple[PlantFactory, ...],
                     dim: int | None, fixed: dict[str, Any], bounds: dict[str, tuple[float, float]], gain_sign: int,
                     steps: int, reference: Reference, objective: Objective, effort_weight: float,
                     chatter_weight: float, aggregate: Aggregate, gain_margin: float, extra_dead_time: int,
                     noise: float, disturbance: Reference | None, disturbance_at: DisturbedAt,
                     max_evaluations: int | None, time_budget: float | None, seed: int,
                     executor: concurrent.futures.Executor | None, workers: int | None, progress: bool | None,
                     started: float) -> TuneResult:
    """tune("auto") and ``baseline=True``: the structures searched by successive halving (see
    ovik.sim.tuning.structure_search), the PID beside them; the best structure's result with every
    structure's best score and the PID's result."""
    if executor is not None:
        raise ValueError("executor: tune('auto') and baseline=True search on this machine's cores (workers=), "
                         "an executor runs one structure's search")
    if any(order in fixed for order in ("l_y", "l_u")) and len(candidates) > 1:
        raise ValueError("fixed: the orders come from the structures searched; give structures= instead")
    reference_values = signal_values(reference, steps, dim, "reference")
    disturbance_values = None if disturbance is None else signal_values(disturbance, steps, dim, "disturbance")
    disturbance_at = check_disturbed_at(disturbance_at)
    if time_budget is None and max_evaluations is None:
        time_budget = DEFAULT_TIME_BUDGET
    scenario = Scenario(reference_values, steps, noise, seed, disturbance_values, disturbance_at)
    known = {name for structure in [*candidates, baseline_structure(dim)]
             for name in tuned_parameters(structure.controller_class, dim)[0]}
    for name in bounds:
        if name not in known:
            raise ValueError(f"bounds has unknown parameter {name!r}; the tuned parameters are " + ", ".join(known))
    searched = []
    for structure in [*candidates, *([baseline_structure(dim)] if with_baseline else [])]:
        own_fixed, space = structure_space(structure, fixed, bounds, gain_sign, dim)
        check_constructor(structure.controller_class, space)
        score = ClosedLoopScore(controller_class=structure.controller_class, plants=plants, scenario=scenario,
                                objective=objective, effort_weight=effort_weight, chatter_weight=chatter_weight,
                                aggregate=aggregate, perturbations=perturbations(gain_margin, extra_dead_time, dim),
                                noise_realisations=NOISE_REALISATIONS)
        searched.append(Searched(structure, Search(score, space, _Silent(), Limits(None, None, _NEVER))))
    scored = searched[0].search
    workers = local_workers(workers, None, scored.score, scored.space, stacklevel=4)
    deadline = None if time_budget is None else started + time_budget
    with StopOnFirstInterrupt() as interrupt:
        adaptive, pid = (searched[:-1], searched[-1]) if with_baseline else (searched, None)
        with local_pool(workers) if workers > 1 else contextlib.nullcontext() as pool:
            search_structures(adaptive, pid, seed=seed, workers=workers, executor=pool, deadline=deadline,
                              max_evaluations=max_evaluations, interrupt=interrupt,
                              progress=Progress(progress, time_budget, max_evaluations), clock=time.perf_counter)
        spent = sum(len(entry.search.history) for entry in searched)
        stopped_by: StopReason = ("interrupted" if interrupt.requested
                                  else "max_evaluations" if max_evaluations is not None and spent >= max_evaluations
                                  else "time_budget")
        best = min(adaptive, key=lambda entry: entry.search.best_score)
        result = _finished(best.search, interrupt, stopped_by, gain_margin, started)
        # A Ctrl-C early on may stop the PID's search before it has a point.
        baseline_result = (None if pid is None or pid.search.best_params is None
                           else _finished(pid.search, interrupt, stopped_by, gain_margin, started))
    warn_if_frozen(result, stacklevel=4)  # at the line that called tune
    return replace(result, structures={entry.structure.label: entry.search.best_score for entry in adaptive},
                   baseline=baseline_result)


def _structure_of(controller_class: ControllerClass, fixed: Mapping[str, Any] | None) -> Structure:
    """A fixed class with its orders as ``fixed`` gives them."""
    return Structure(controller_class, {name: (fixed or {})[name] for name in ("l_y", "l_u") if name in (fixed or {})})


def _plant_loops(plant: PlantFactory | Sequence[PlantFactory]) -> int | None:
    """None for a plant whose output is a number, the output's length for a multi-loop one."""
    first = plant[0] if isinstance(plant, (list, tuple)) and plant else plant
    output = plant_instance(first, "plant").output() if callable(first) else None
    return None if output is None or isinstance(output, numbers.Real) else len(output)


class _Silent:
    """The watcher of a search that only records the trials of searches made elsewhere."""

    def show(self, evaluations: int, best: float) -> None:
        pass

    def close(self) -> None:
        pass


class _Never:
    requested = False


_NEVER = _Never()


def local_workers(workers: object, executor: concurrent.futures.Executor | None, score: ClosedLoopScore,
                  space: SearchSpace, stacklevel: int = 3) -> int:
    """How many of this machine's processes a search runs on: ``workers`` (all the cores this
    process may use when None), 1 with an executor, with nothing to search, or when the plants or
    the objective do not pickle (a warning says so when more were asked for)."""
    if workers is not None and (isinstance(workers, bool) or not isinstance(workers, int) or workers < 1):
        raise ValueError(f"workers must be a whole number >= 1 (or None: every core), got {workers!r}")
    if workers is not None and workers > 1 and executor is not None:
        raise ValueError("give workers or executor, not both: the executor's workers run the search")
    asked = workers
    workers = workers or DEFAULT_WORKERS or available_cores()
    if workers == 1 or executor is not None or not space.names:
        return 1
    try:
        pickle.dumps(score)  # what each worker gets
    except Exception as error:
        if asked is not None:
            warnings.warn(f"tune: the plant, reference or objective does not pickle ({error}): the search runs in "
                          f"this process alone, not on {asked} workers (define them at module level: no lambda "
                          f"or local function)", stacklevel=stacklevel)
        return 1
    return workers


def available_cores() -> int:
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not every system tells
        return os.cpu_count() or 1


def _on_local_cores(search: Search, rng: np.random.Generator, workers: int) -> StopReason:
    """``workers`` streams of the search side by side on local processes (see ovik.sim.tuning.searches_on_local_cores),
    their trials recorded in stream order; why the search stopped."""
    limits = search.limits
    wall_deadline = None if limits.deadline is None else time.time() + limits.deadline - time.perf_counter()
    orders = [StreamOrder(number, search.score, search.space, stream, share, None, wall_deadline=wall_deadline)
              for number, (stream, share) in enumerate(zip(rng.spawn(workers),
                                                           evaluation_shares(limits.max_evaluations, workers)))]
    with local_pool(workers) as pool:
        record_in_order(search, run_streams(orders, pool, limits.interrupt, search.progress))
    if limits.interrupt.requested:
        return "interrupted"
    if limits.max_evaluations is not None and len(search.history) >= limits.max_evaluations:
        return "max_evaluations"
    return "time_budget"


def checked_settings(steps: object, noise: object, effort_weight: object, chatter_weight: object,
                      gain_margin: object, extra_dead_time: object, objective: object, aggregate: object,
                      max_evaluations: object, time_budget: object, seed: object
                      ) -> tuple[int, float, float, float, float, int]:
    """The settings of a search that need no plant, checked (a caller with work to do before
    ``tune``, such as identifying the plant, checks them first); the numbers as ``tune`` uses them."""
    checked = (check_steps(steps), check_noise(noise), check_non_negative(effort_weight, "effort_weight", "weight"),
               check_non_negative(chatter_weight, "chatter_weight", "weight"), _checked_gain_margin(gain_margin),
               _checked_dead_time(extra_dead_time))
    _check_objective(objective)
    _check_aggregate(aggregate)
    _check_budget(max_evaluations, time_budget)
    _check_seed(seed)
    return checked


def _checked_plants(plant: PlantFactory | Sequence[PlantFactory], dim: int | None) -> tuple[PlantFactory, ...]:
    """Each a factory of fresh plants whose output suits the controller: runs that shared one
    plant object would each start where the last one stopped."""
    plants = tuple(plant) if isinstance(plant, (list, tuple)) else (plant,)
    if not plants:
        raise ValueError("plant must be a plant factory or a non-empty list of them")
    for index, factory in enumerate(plants):
        argument = "plant" if len(plants) == 1 else f"plant[{index}]"
        if not callable(factory):
            raise TypeError(f"{argument} must be a zero-argument callable returning a fresh plant (a factory), "
                            f"got {type(factory).__name__}")
        made = plant_instance(factory, argument)
        if factory() is made:
            raise ValueError(f"{argument} returns the same plant object on every call, but each closed-loop run "
                             f"needs a fresh plant: make a new one in each call (e.g. pass the class)")
        check_output(made.output(), dim, argument)
    return plants


def _checked_class(controller_class: object, fixed: Mapping[str, Any] | None) -> int | None:
    if controller_class in SINGLE_LOOP_CLASSES or controller_class is PID:
        return None
    if controller_class in MULTI_LOOP_CLASSES or controller_class is DecentralisedPID:
        dim = (fixed or {}).get("dim")
        if not isinstance(dim, int):
            raise ValueError(f"fixed must give dim for {controller_class.__name__}")
        return dim
    raise TypeError(f"controller_class must be {CONTROLLER_CLASS_TEXT}, got {controller_class!r}")


def _check_objective(objective: object) -> None:
    if isinstance(objective, str):
        if objective not in NAMED_OBJECTIVES:
            raise ValueError(f"objective must be one of {', '.join(map(repr, NAMED_OBJECTIVES))} "
                             f"or a callable of the Response, got {objective!r}")
    elif not callable(objective):
        raise TypeError(f"objective must be a name or a callable of the Response, got {type(objective).__name__}")


def _check_aggregate(aggregate: object) -> None:
    if aggregate not in ("mean", "worst"):
        raise ValueError(f"aggregate must be 'mean' or 'worst', got {aggregate!r}")


def _checked_gain_margin(gain_margin: object) -> float:
    margin = check_non_negative(gain_margin, "gain_margin", "share")
    if margin >= 1.0:
        raise ValueError(f"gain_margin must be below 1, so that the input gain 1 − gain_margin stays positive, "
                         f"got {gain_margin}")
    return margin


def _checked_dead_time(extra_dead_time: object) -> int:
    if isinstance(extra_dead_time, bool) or not isinstance(extra_dead_time, int) or extra_dead_time < 0:
        raise ValueError(f"extra_dead_time must be a whole number of samples >= 0, got {extra_dead_time!r}")
    return extra_dead_time


def _check_budget(max_evaluations: object, time_budget: object) -> None:
    if max_evaluations is not None and (isinstance(max_evaluations, bool) or not isinstance(max_evaluations, int)
                                        or max_evaluations < 1):
        raise ValueError(f"max_evaluations must be a positive int, got {max_evaluations!r}")
    if time_budget is not None and not (isinstance(time_budget, (int, float)) and 0 < time_budget < math.inf):
        raise ValueError(f"time_budget must be a positive number of seconds, got {time_budget!r}")


def _check_seed(seed: object) -> None:
    if isinstance(seed, bool) or not isinstance(seed, numbers.Integral) or seed < 0:
        raise ValueError(f"seed must be a whole number >= 0, got {seed!r}")


def _check_pickles(score: ClosedLoopScore) -> None:
    """An executor outside this process gets every evaluation pickled: fail now, not on a worker."""
    for argument, value in (("plant", score.plants), ("objective", score.objective)):
        try:
            pickle.dumps(value)
        except Exception as error:
            raise TypeError(f"{argument} does not pickle ({error}), but the executor runs evaluations in other "
                            f"processes: define it at module level (no lambda or local function), or use a "
                            f"ThreadPoolExecutor") from None
