"""tune("auto"): the structure chosen by successive halving with the PID beside it; the search on
local worker processes."""

import concurrent.futures
import math
import signal
import sys
import threading

import numpy as np
import pytest
from plants_and_references import STEPS, TwoByTwoPlant, square_wave
from tuning_plants import DelayedTanh

import ovik
from ovik.sim import PID, DecentralisedPID, tune
from ovik.sim.tuning.interrupt import StopOnFirstInterrupt
from ovik.sim.tuning.progress import Progress
from ovik.sim.tuning.search_space import search_space
from ovik.sim.tuning.searches_on_local_cores import StreamOrder, local_pool, run_streams
from ovik.sim.tuning.structure_search import default_structures

SINGLE_LOOP_LABELS = ["CFDL", "PFDL l_u=2", "PFDL l_u=3",
                      *(f"FFDL l_y={l_y} l_u={l_u}" for l_y in (1, 2, 3) for l_u in (1, 2, 3))]


def labels(structures):
    return [structure.label for structure in structures]


@pytest.fixture(scope="module")
def auto_result():
    return tune("auto", DelayedTanh, square_wave, STEPS, max_evaluations=2800)


def test_auto_tries_every_default_structure_and_returns_the_best(auto_result):
    assert sorted(auto_result.structures) == sorted(SINGLE_LOOP_LABELS)
    assert auto_result.score == min(auto_result.structures.values())
    best = min(auto_result.structures, key=auto_result.structures.__getitem__)
    orders = {name: auto_result.params[name] for name in ("l_y", "l_u") if name in auto_result.params}
    assert labels(s for s in default_structures(None) if s.label == best)[0].endswith(
        " ".join(f"{name}={value}" for name, value in orders.items()))
    # The halving spends on the structures that stay in: the winner got more than an even share.
    assert auto_result.evaluations > 2800 / (len(SINGLE_LOOP_LABELS) + 1)


def test_auto_tunes_the_pid_beside_on_the_same_score(auto_result):
    baseline = auto_result.baseline
    assert baseline.controller_class is PID and isinstance(baseline.controller(), PID)
    assert baseline.gain_margin == auto_result.gain_margin and baseline.score < math.inf
    again = tune(PID, DelayedTanh, square_wave, STEPS, max_evaluations=1)
    # The same score: the PID's tuned point, scored by tune's own score, gives its score.
    assert again._scoring(baseline.params) == baseline.score


def test_structures_change_the_set_and_a_fixed_class_asks_for_the_baseline():
    result = tune("auto", DelayedTanh, square_wave, STEPS, max_evaluations=600,
                  structures=[ovik.CFDLController, (ovik.FFDLController, {"l_y": 2, "l_u": 1})])
    assert sorted(result.structures) == ["CFDL", "FFDL l_y=2 l_u=1"]
    fixed = tune(ovik.PFDLController, DelayedTanh, square_wave, STEPS, fixed={"l_u": 2}, max_evaluations=300,
                 baseline=True)
    assert list(fixed.structures) == ["PFDL l_u=2"] and fixed.baseline.controller_class is PID
    assert tune(ovik.PFDLController, DelayedTanh, square_wave, STEPS, max_evaluations=30).baseline is None


def test_a_multi_loop_plant_gets_the_multi_loop_forms_and_a_pid_per_loop():
    reference = [[1.0, 0.5]] * STEPS
    result = tune("auto", TwoByTwoPlant, reference, STEPS, max_evaluations=1500)
    assert sorted(result.structures) == sorted(label.replace("CFDL", "MimoCfdl").replace("PFDL", "MimoPfdl")
                                               .replace("FFDL", "MimoFfdl") for label in SINGLE_LOOP_LABELS)
    assert result.params["dim"] == 2 and result.baseline.controller_class is DecentralisedPID


@pytest.mark.parametrize("change, error, message", [
    (dict(controller_class="automatic"), ValueError,
     "controller_class must be 'auto', one of the ovik controller classes, ovik.sim.PID or ovik.sim.DecentralisedPID, "
     "got 'automatic'"),
    (dict(structures=[ovik.MimoCfdlController]), TypeError,
     "structures[0] must be a single-loop adaptive controller class or a (class, orders) pair, got "
     "<class 'ovik._ovik_core.MimoCfdlController'>"),
    (dict(structures=[(ovik.FFDLController, {"l_z": 1})]), ValueError,
     "structures[0]: the orders must be a dict of l_y and l_u, got {'l_z': 1}"),
    (dict(fixed={"l_u": 2}), ValueError, "fixed: the orders come from the structures searched; give structures= instead"),
    (dict(controller_class=ovik.CFDLController, structures=[ovik.CFDLController]), ValueError,
     "structures: the set of structures is searched by tune('auto', ...)"),
    (dict(bounds={"gain": (1.0, 0.5)}), ValueError, "bounds['gain'] = (1.0, 0.5) must have low < high"),
    (dict(workers=0), ValueError, "workers must be a whole number >= 1 (or None: every core), got 0"),
])
def test_bad_arguments_are_named_before_any_run(change, error, message):
    arguments = dict(controller_class="auto", max_evaluations=50)
    arguments.update(change)
    with pytest.raises(error) as caught:
        tune(arguments.pop("controller_class"), DelayedTanh, square_wave, STEPS, **arguments)
    assert str(caught.value) == message


@pytest.mark.filterwarnings("error::UserWarning")  # a search that fell back to this process alone
@pytest.mark.parametrize("controller_class", [ovik.PFDLController, "auto"])
def test_workers_give_the_same_search_for_the_same_seed_and_count(controller_class):
    def search():
        return tune(controller_class, DelayedTanh, square_wave, STEPS, max_evaluations=700, seed=3, workers=2)

    first, second = search(), search()
    assert first.evaluations == second.evaluations and first.params == second.params
    assert [trial.score for trial in first.history] == [trial.score for trial in second.history]
    if controller_class == "auto":
        assert first.structures == second.structures and first.baseline.params == second.baseline.params
    else:
        assert first.evaluations == 700 and first.stopped_by == "max_evaluations"


@pytest.mark.parametrize("controller_class", [ovik.CFDLController, "auto"])
def test_a_plant_that_does_not_pickle_is_searched_here_with_a_warning(controller_class):
    with pytest.warns(UserWarning, match="does not pickle .*: the search runs in this process alone, not on 2 "
                                         "workers") as caught:
        result = tune(controller_class, lambda: DelayedTanh(), square_wave, STEPS, max_evaluations=200, workers=2)
    assert result.evaluations == 200 or controller_class == "auto"
    assert caught[0].filename == __file__  # the caller's line


# The timer thread waits while the kept processes fork: harmless.
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
@pytest.mark.filterwarnings("error::UserWarning")
def test_ctrl_c_stops_the_workers_with_their_trials():
    threading.Timer(1.0, signal.raise_signal, [signal.SIGINT]).start()
    result = tune("auto", DelayedTanh, square_wave, 1000, time_budget=60.0, workers=2)
    assert result.stopped_by == "interrupted" and result.seconds < 10
    assert result.score == min(trial.score for trial in result.history)


def test_waiting_for_the_workers_waits_on_the_running_searches_alone(monkeypatch):
    # A wait that included a finished search returned at once, and the loop around it kept the
    # pool's own thread, which hands the other results over, from running: searches that had
    # ended waited seconds to be seen.
    score = tune(ovik.PFDLController, DelayedTanh, square_wave, 1000, max_evaluations=1)._scoring
    space = search_space({}, None, 1, ovik.PFDLController)
    orders = [StreamOrder(number, score, space, np.random.default_rng(number), evaluations, None)
              for number, evaluations in enumerate((5, 300))]
    waits = []
    real_wait = concurrent.futures.wait

    def counted_wait(futures, **keywords):
        waits.append(len(futures))
        return real_wait(futures, **keywords)

    monkeypatch.setattr(concurrent.futures, "wait", counted_wait)
    with local_pool(2) as pool:
        results = run_streams(orders, pool, StopOnFirstInterrupt(), Progress(False, None, None))
    assert [len(result.trials) for result in results] == [5, 300]
    assert len(waits) < 100  # a wait of up to 0.1 s each, not a loop that spins


def test_a_later_round_goes_on_from_the_best_trials_without_scoring_them_again():
    # Each round screened a fresh sample with the best eight points in it, scored again: a PID
    # (ten evaluations a second with noise) spent its rounds screening and ended 15-46 % behind.
    earlier = tune(PID, DelayedTanh, square_wave, STEPS, max_evaluations=200, seed=1)
    space = search_space({}, None, 1, PID)
    best = sorted((trial for trial in earlier.history if trial.score < math.inf), key=lambda trial: trial.score)
    starts = tuple(best[:8 * len(space.names)])  # the first population
    order = StreamOrder(0, earlier._scoring, space, np.random.default_rng(2), 60, None, starts)
    [result] = run_streams([order], None, StopOnFirstInterrupt(), Progress(False, None, None))
    first_generation = result.trials[:len(starts)]
    assert not {tuple(trial.params.values()) for trial in first_generation} & {tuple(t.params.values()) for t in starts}
    # Differential evolution from that population, not a screening sample: its best beats the
    # best start within three generations.
    assert len(result.trials) == 60 and min(trial.score for trial in result.trials) < starts[0].score


def test_a_plant_class_made_after_an_earlier_search_reaches_the_workers(monkeypatch):
    # Processes kept from the first search lacked the class: the second search broke the pool.
    tune(ovik.CFDLController, DelayedTanh, square_wave, STEPS, max_evaluations=4, workers=2)
    late = type("LatePlant", (DelayedTanh,), {"__module__": __name__})
    monkeypatch.setattr(sys.modules[__name__], "LatePlant", late, raising=False)
    assert tune(ovik.CFDLController, late, square_wave, STEPS, max_evaluations=20, workers=2).evaluations == 20
