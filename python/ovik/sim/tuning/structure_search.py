"""The controller's form and orders chosen by search (``tune("auto", ...)``), and the PID tuned on
the same score beside it: successive halving over the structures, each round a few independent
searches ("streams", see ovik.sim.tuning.searches_on_local_cores) of every structure still in,
the better half kept.

Every round gets an equal share of the time (and of the evaluations) left, and the structures in
it an equal share of the round, so a structure's share doubles as the field halves; when there
are more workers than structures, those left over go to the structures ranked first. A
structure's searches in a round go on from its best trials so far, their scores kept: a round
screens no fresh sample (the PID, at ten evaluations a second, spent its short rounds doing
that, and ended 15-46 % behind its best known). The PID is never cut: it gets
what a structure in the round gets, so it is searched about as long as the structure that wins.
"""

import inspect
import math
import time
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from ovik import (
    CFDLController,
    FFDLController,
    MimoCfdlController,
    MimoFfdlController,
    MimoPfdlController,
    PFDLController,
)
from ovik.pid import PID, DecentralisedPID
from ovik.sim.interfaces import MULTI_LOOP_CLASSES, ControllerClass
from ovik.sim.tuning.search import Search, StopRequest, Trial
from ovik.sim.tuning.search_space import SearchSpace, search_space, tuned_parameters
from ovik.sim.tuning.searches_on_local_cores import StreamOrder, evaluation_shares, record_in_order, run_streams

__all__ = ["Structure", "default_structures"]

# The orders of the default set: l_u 2–3 for the partial form, l_y 1–3 × l_u 1–3 for the full one.
DEFAULT_ORDERS = (1, 2, 3)
SHORT_NAMES = {CFDLController: "CFDL", PFDLController: "PFDL", FFDLController: "FFDL", MimoCfdlController: "MimoCfdl",
               MimoPfdlController: "MimoPfdl", MimoFfdlController: "MimoFfdl", PID: "PID",
               DecentralisedPID: "DecentralisedPID"}


@dataclass(frozen=True)
class Structure:
    """A controller class and the orders it is tuned with (``l_y``, ``l_u``; none for the
    compact form and the PID)."""

    controller_class: ControllerClass
    orders: Mapping[str, int] = field(default_factory=dict)

    @property
    def label(self) -> str:
        """E.g. ``FFDL l_y=2 l_u=1``."""
        return " ".join([SHORT_NAMES.get(self.controller_class, self.controller_class.__name__),
                         *(f"{name}={value}" for name, value in self.orders.items())])


def default_structures(dim: int | None) -> list[Structure]:
    """The compact form; the partial form with l_u 2–3 (with l_u = 1 it is the compact form: the
    benchmark's searches of the two scored alike on every plant); the full form with l_y 1–3 and
    l_u 1–3: single-loop classes, or for ``dim`` loops the multi-loop ones."""
    cfdl, pfdl, ffdl = ((CFDLController, PFDLController, FFDLController) if dim is None
                        else (MimoCfdlController, MimoPfdlController, MimoFfdlController))
    return [Structure(cfdl), *(Structure(pfdl, {"l_u": l_u}) for l_u in DEFAULT_ORDERS[1:]),
            *(Structure(ffdl, {"l_y": l_y, "l_u": l_u}) for l_y in DEFAULT_ORDERS for l_u in DEFAULT_ORDERS)]


def checked_structures(structures: object, dim: int | None) -> list[Structure]:
    """``structures`` as given to tune (None: the default set): each a controller class or a
    (class, orders) pair, for as many loops as the plant has."""
    if structures is None:
        return default_structures(dim)
    if isinstance(structures, (str, bytes)) or not isinstance(structures, Sequence) or not structures:
        raise TypeError(f"structures must be a non-empty list of controller classes or (class, orders) pairs, "
                        f"got {structures!r}")
    checked = []
    for index, entry in enumerate(structures):
        cls, orders = entry if isinstance(entry, tuple) and len(entry) == 2 else (entry, {})
        loops_fit = (cls in MULTI_LOOP_CLASSES) == (dim is not None)
        if cls not in SHORT_NAMES or cls in (PID, DecentralisedPID) or not loops_fit:
            kind = "single-loop" if dim is None else f"multi-loop ({dim} loops)"
            raise TypeError(f"structures[{index}] must be a {kind} adaptive controller class or a (class, orders) "
                            f"pair, got {entry!r}")
        if not isinstance(orders, Mapping) or not set(orders) <= {"l_y", "l_u"}:
            raise ValueError(f"structures[{index}]: the orders must be a dict of l_y and l_u, got {orders!r}")
        checked.append(Structure(cls, dict(orders)))
    return checked


def baseline_structure(dim: int | None) -> Structure:
    return Structure(PID) if dim is None else Structure(DecentralisedPID)


def structure_space(structure: Structure, fixed: Mapping[str, Any], bounds: Mapping[str, tuple[float, float]],
                    gain_sign: int, dim: int | None) -> tuple[dict[str, Any], SearchSpace]:
    """The keywords a structure is tuned with (its orders, ``dim``, and of the user's ``fixed``
    those its class takes) and its search space (the user's ``bounds`` of the parameters it has)."""
    cls = structure.controller_class
    accepted = set(PID().parameters) if cls in (PID, DecentralisedPID) else set(inspect.signature(cls).parameters)
    own = {name: value for name, value in fixed.items() if name in accepted}
    own.update(structure.orders)
    if dim is not None:
        own["dim"] = dim
    table, _ = tuned_parameters(cls, dim)
    own_bounds = {name: pair for name, pair in bounds.items() if name in table and name not in own}
    return own, search_space(own, own_bounds, gain_sign, cls)


@dataclass(frozen=True)
class Searched:
    """A structure and its search over the rounds (every trial and the best, in its Search)."""

    structure: Structure
    search: Search


def rounds_for(count: int) -> int:
    """Successive halving's rounds for ``count`` structures: until one is left."""
    return 1 + math.ceil(math.log2(count)) if count > 1 else 1


def search_structures(searched: list[Searched], baseline: Searched | None, *, seed: int, workers: int,
                      executor: Any, deadline: float | None, max_evaluations: int | None,
                      interrupt: StopRequest, progress: Any, clock: Any) -> None:
    """Successive halving over ``searched`` (the baseline searched beside them, never cut), each
    round's streams on ``executor`` (None: in this process), until one structure is left, the
    time (``deadline`` on ``clock``) or the evaluations are spent, or Ctrl-C."""
    alive = list(range(len(searched)))
    rounds = rounds_for(len(searched))
    spent = 0
    for number in range(rounds):
        left = rounds - number
        seconds = None if deadline is None else (deadline - clock()) / left
        if (seconds is not None and seconds <= 0) or interrupt.requested:
            break
        evaluations = None if max_evaluations is None else (max_evaluations - spent) // left
        if evaluations is not None and evaluations < 1:
            break
        # The baseline first, so that its searches are in the first wave (and have run when Ctrl-C
        # comes); the structures in their rank, so that the better ones get the cores left over.
        field_ = ([baseline] if baseline is not None else []) + [searched[index] for index in alive]
        counts = _streams_each(len(field_), workers, baseline is not None)
        tasks = [(entry, stream) for entry, count in zip(field_, counts) for stream in range(count)]
        waves = math.ceil(len(tasks) / workers)
        shares = evaluation_shares(evaluations, len(tasks))
        wall_deadline = None if deadline is None else time.time() + deadline - clock()
        orders = [StreamOrder(index, entry.search.score, entry.search.space,
                              np.random.default_rng([seed, number, _position(entry, searched, baseline), stream]),
                              share, None if seconds is None else seconds / waves, _starts(entry.search),
                              wall_deadline)
                  for index, ((entry, stream), share) in enumerate(zip(tasks, shares))]
        results = run_streams(orders, executor, interrupt, progress)
        for entry in field_:
            record_in_order(entry.search, [result for (owner, _), result in zip(tasks, results) if owner is entry])
        spent += sum(len(result.trials) for result in results)
        ranked = sorted(alive, key=lambda index: (searched[index].search.best_score, index))
        alive = ranked[:math.ceil(len(ranked) / 2)]


def _streams_each(entries: int, workers: int, with_baseline: bool) -> list[int]:
    """How many streams each entry of a round gets: one each when there are workers enough for
    them all, else the workers shared out, those left over to the structures ranked first."""
    if entries >= workers:
        return [1] * entries
    counts = [workers // entries] * entries
    first = 1 if with_baseline and entries > 1 else 0
    for index in range(workers % entries):
        counts[first + index % (entries - first)] += 1
    return counts


def _starts(search: Search) -> tuple[Trial, ...]:
    """The best trials of a structure so far, as many as its first population: its next searches
    go on from them (not scored again), instead of screening afresh each round."""
    completed = sorted((trial for trial in search.history if trial.score < math.inf), key=lambda trial: trial.score)
    return tuple(completed[:search.first_size])


def _position(entry: Searched, searched: list[Searched], baseline: Searched | None) -> int:
    """The entry's place, for its random streams: the structures in order, then the baseline."""
    return len(searched) if entry is baseline else searched.index(entry)
