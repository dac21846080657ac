"""tune when things go wrong: failing candidates, a search with no success, a shared plant, a slow
plant against the time budget, Ctrl-C, and seeds that must give different searches."""

import concurrent.futures
import contextlib
import math
import signal
import types

import pytest
from plants_and_references import STEPS, DelayedTanh, square_wave

import ovik
from ovik.sim import TuneError, simulate, tune
from ovik.sim.tuning import search as search_module
from ovik.sim.tuning import tuner as tuner_module

FIXED_BUT_LAMBDA = dict(rho=0.6, eta=1.0, mu=1.0, initial_phi=0.5)


class NanPlant:
    def __init__(self) -> None:
        self.k = 0

    def output(self) -> float:
        return math.nan if self.k >= 20 else 0.0

    def step(self, u: float) -> None:
        self.k += 1


class TablePlant(DelayedTanh):
    """Defined for |u| <= 3 only, as a plant interpolating a table would be."""

    def step(self, u: float) -> None:
        if abs(u) > 3.0:
            raise ValueError(f"input {u} outside the table")
        super().step(u)


class BrokenPlant(DelayedTanh):
    def step(self, u: float) -> None:
        raise RuntimeError("the plant's own fault")


def test_no_candidate_completing_is_an_error_naming_why():
    with pytest.raises(TuneError) as caught:
        tune(ovik.CFDLController, NanPlant, square_wave, 50, max_evaluations=30)
    lines = str(caught.value).splitlines()
    assert lines[0] == "no candidate completed its closed loops (30 ran); the first failures:"
    assert len(lines) == 4 and all(line.endswith(": diverged at sample k = 20: the output or the input was not finite")
                                   for line in lines[1:])


def test_the_plant_exception_is_chained():
    with pytest.raises(TuneError) as caught:
        tune(ovik.CFDLController, BrokenPlant, square_wave, 50, max_evaluations=5)
    assert isinstance(caught.value.__cause__, RuntimeError)
    assert str(caught.value).splitlines()[1].endswith(
        ": RuntimeError: the plant's own fault; raised at sample k = 0 of the closed loop")


def test_a_failing_candidate_scores_inf_and_the_search_goes_on():
    result = tune(ovik.PFDLController, TablePlant, square_wave, STEPS, fixed={"l_u": 2}, chatter_weight=0.0,
                  max_evaluations=150)
    failed = [trial for trial in result.history if trial.failure is not None]
    assert failed and all(trial.score == math.inf for trial in failed)
    assert all(trial.failure.startswith("ValueError: input ") and "outside the table" in trial.failure
               for trial in failed)
    assert result.evaluations == 150 and result.score < math.inf
    assert simulate(result.controller(), TablePlant, square_wave, STEPS).metrics.iae == result.nominal_score


def test_several_plants_name_the_one_that_failed():
    with pytest.raises(TuneError) as caught:
        tune(ovik.CFDLController, [DelayedTanh, NanPlant], square_wave, 50, max_evaluations=3)
    assert str(caught.value).splitlines()[1].endswith(
        ": plant[1]: diverged at sample k = 20: the output or the input was not finite")


@pytest.mark.parametrize("position", [0, 1])
def test_a_factory_returning_one_shared_plant_is_refused(position):
    shared = DelayedTanh()
    plants = [DelayedTanh, DelayedTanh]
    plants[position] = lambda: shared
    with pytest.raises(ValueError) as caught:
        tune(ovik.CFDLController, plants, square_wave, 50, max_evaluations=3)
    assert str(caught.value) == (f"plant[{position}] returns the same plant object on every call, but each "
                                 f"closed-loop run needs a fresh plant: make a new one in each call (e.g. pass "
                                 f"the class)")
    with pytest.raises(ValueError, match=r"^plant returns the same plant object on every call"):
        tune(ovik.CFDLController, lambda: shared, square_wave, 50, max_evaluations=3)


RUN_SECONDS = 0.13


@pytest.fixture
def slow_plant(monkeypatch):
    """A plant class and the clock of tune and its search, which only the plant moves: each
    closed-loop run costs RUN_SECONDS."""
    clock = types.SimpleNamespace(now=0.0)
    for module in (tuner_module, search_module):
        monkeypatch.setattr(module, "time", types.SimpleNamespace(perf_counter=lambda: clock.now))

    class Slow(DelayedTanh):
        def step(self, u: float) -> None:
            clock.now += RUN_SECONDS / STEPS
            super().step(u)

    return Slow, clock


@pytest.mark.parametrize("budget", [0.5, 3.0])
def test_a_slow_plant_overruns_the_budget_by_one_run_at_most(budget, slow_plant):
    Slow, _ = slow_plant
    result = tune(ovik.CFDLController, Slow, square_wave, STEPS, time_budget=budget, gain_margin=0)  # a run each
    assert result.stopped_by == "time_budget"
    assert budget - 3 * RUN_SECONDS < result.seconds <= budget + RUN_SECONDS


def test_seeds_give_different_searches():
    searched = [{trial.params["lambda_"] for trial in tune(ovik.CFDLController, DelayedTanh, square_wave, 50,
                                                           fixed=FIXED_BUT_LAMBDA, max_evaluations=400,
                                                           seed=seed).history} for seed in (0, 1)]
    assert len(searched[0] & searched[1]) < 0.05 * len(searched[0])


def interrupting_plant(*at_steps: int) -> type:
    """A plant that presses Ctrl-C at these counts of steps over all its copies."""
    count = [0]

    class Interrupting(DelayedTanh):
        def step(self, u: float) -> None:
            count[0] += 1
            if count[0] in at_steps:
                signal.raise_signal(signal.SIGINT)
            super().step(u)

    return Interrupting


@pytest.mark.parametrize("pool", [None, 2], ids=["in process", "restarts in a thread pool"])
def test_first_ctrl_c_returns_the_best_so_far(pool, capsys):
    with contextlib.ExitStack() as stack:
        executor = None if pool is None else stack.enter_context(concurrent.futures.ThreadPoolExecutor(pool))
        result = tune(ovik.CFDLController, interrupting_plant(30 * STEPS), square_wave, STEPS, max_evaluations=20_000,
                      gain_margin=0, executor=executor)  # a run each
    assert result.stopped_by == "interrupted"
    # It stopped soon after the Ctrl-C; in a pool within a read of the stop flag (0.1 s), and with
    # the trials of the restarts still running then (no restart of 10 000 evaluations ends so soon).
    assert 20 <= result.evaluations < (100 if pool is None else 5000)
    assert result.score == min(trial.score for trial in result.history) < math.inf
    assert "tune: interrupted, stopping with the best result so far (Ctrl-C again aborts)" in capsys.readouterr().err
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_second_ctrl_c_aborts():
    with pytest.raises(KeyboardInterrupt):
        tune(ovik.CFDLController, interrupting_plant(30 * STEPS, 30 * STEPS + 5), square_wave, STEPS,
             max_evaluations=1000)
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


@pytest.mark.parametrize("run", ["simulate", "tune"])
def test_a_reference_that_is_not_finite_is_named(run):
    def reference(k: int) -> float:
        return math.nan if k == 5 else 1.0

    with pytest.raises(ValueError) as caught:
        if run == "simulate":
            simulate(ovik.CFDLController(), DelayedTanh, reference, 50)
        else:
            tune(ovik.CFDLController, DelayedTanh, reference, 50, max_evaluations=3)
    assert str(caught.value) == "reference is not finite at k = 5: nan"


def test_result_repr_is_short_and_to_yaml_hands_over_a_str(tmp_path):
    result = tune(ovik.CFDLController, DelayedTanh, square_wave, 50, max_evaluations=300)
    text = repr(result)
    assert text.startswith("TuneResult(CFDLController, score=") and "\n" not in text and len(text) < 400
    path = result.to_yaml(tmp_path / "tuned.yaml")
    assert ovik.load_config_from_yaml(True, path) == result.controller().__getnewargs__()


def test_to_yaml_onto_a_folder_names_the_folder_and_leaves_nothing(tmp_path):
    result = tune(ovik.CFDLController, DelayedTanh, square_wave, 50, max_evaluations=3)
    with pytest.raises(IsADirectoryError) as caught:
        result.to_yaml(tmp_path)
    assert caught.value.filename == str(tmp_path) and caught.value.filename2 is None
    assert list(tmp_path.iterdir()) == [] and not any(tmp_path.parent.glob(f".{tmp_path.name}.*"))


@pytest.mark.parametrize("noise", [0.0, 0.01], ids=["robust", "robust-and-noisy"])
@pytest.mark.parametrize("budget", [0.5, 3.0])
def test_the_budget_is_kept_between_the_runs_of_one_candidate(budget, noise, slow_plant):
    """Each candidate is nine runs (the input gains of the default margin), five times over with
    noise: 1.2 or 5.9 s on a clock that only the plant moves, more than either budget."""
    Slow, clock = slow_plant
    if budget < 9 * RUN_SECONDS * (5 if noise else 1):  # not even the first candidate can be scored
        with pytest.raises(TuneError) as caught:
            tune(ovik.CFDLController, Slow, square_wave, STEPS, time_budget=budget, noise=noise)
        assert str(caught.value) == ("the time budget ended before the first candidate's closed loops were done (on "
                                     "every plant, its perturbed copies and noise realisations): give a longer "
                                     "time_budget")
        assert clock.now <= budget + RUN_SECONDS
    else:
        result = tune(ovik.CFDLController, Slow, square_wave, STEPS, time_budget=budget, noise=noise)
        assert result.stopped_by == "time_budget" and result.seconds <= budget + RUN_SECONDS
