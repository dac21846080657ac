"""tune: it finds a good closed loop, keeps what is fixed, refuses bad arguments up front, and its
result rebuilds the controller and writes a parameter file that reads back the same."""

import concurrent.futures
import math
import signal
import threading
from dataclasses import replace

import numpy as np
import pytest
from plants_and_references import STEPS, DelayedTanh, SlowDeadTimePlant, high_then_low, square_wave

import ovik
from ovik.sim import EstimatorFrozenWarning, SimWarning, TuneError, simulate, tune
from ovik.sim.analysis.metrics import input_swing
from ovik.sim import status_line as status_line_module
from ovik.sim.tuning import search as search_module
from ovik.sim.tuning.evolution import evolve
from ovik.sim.tuning.search_space import search_space

BUDGET = 120  # evaluations: enough for the easy plant, quick everywhere


@pytest.fixture(scope="module")
def pfdl_result():
    return tune(ovik.PFDLController, DelayedTanh, square_wave, STEPS, fixed={"l_u": 3, "u_max": 4.0},
                max_evaluations=BUDGET)


def test_beats_the_defaults_and_the_readme_grid_point(pfdl_result):
    for params in ({}, dict(rho=1.0, lambda_=0.1, eta=1.0, mu=1.0, initial_phi=0.5)):
        baseline = simulate(ovik.PFDLController(l_u=3, u_max=4.0, **params), DelayedTanh, square_wave, STEPS)
        assert pfdl_result.score < 0.9 * baseline.metrics.iae


def test_result_rebuilds_its_controller_and_run(pfdl_result):
    assert pfdl_result.params["l_u"] == 3 and pfdl_result.params["u_max"] == 4.0
    assert pfdl_result.evaluations == len(pfdl_result.history) == BUDGET
    assert min(trial.score for trial in pfdl_result.history) == pfdl_result.score
    rerun = simulate(pfdl_result.controller(), DelayedTanh, square_wave, STEPS)
    assert rerun.metrics.iae + input_swing(rerun.u, rerun.y) == pfdl_result.nominal_score
    assert rerun.y.tolist() == pfdl_result.response.y.tolist()
    assert pfdl_result.response.phi.shape == (STEPS, 3)


def test_parameter_file_reads_back_the_same(pfdl_result, tmp_path):
    path = pfdl_result.to_yaml(tmp_path / "tuned.yaml")
    assert ovik.load_config_from_yaml(True, str(path)) == pfdl_result.controller().__getnewargs__()


def test_pinned_parameter_and_bounds_are_kept():
    result = tune(ovik.CFDLController, DelayedTanh, square_wave, STEPS, fixed={"rho": 0.5},
                  bounds={"lambda_": (0.5, 2.0)}, max_evaluations=30)
    assert {trial.params["rho"] for trial in result.history} == {0.5}
    assert all(0.5 <= trial.params["lambda_"] <= 2.0 for trial in result.history)


def test_negative_gain_sign_reaches_initial_phi():
    class Inverted(DelayedTanh):
        def step(self, u: float) -> None:
            super().step(-u)

    result = tune(ovik.FFDLController, Inverted, square_wave, STEPS, gain_sign=-1, max_evaluations=60)
    assert all(trial.params["initial_phi"] < 0 for trial in result.history)
    assert not result.response.diverged


def test_worst_case_over_plants_is_the_larger_score():
    class Slower(DelayedTanh):
        def step(self, u: float) -> None:
            super().step(0.5 * u)

    plants = [DelayedTanh, Slower]
    fixed = dict(rho=0.6, lambda_=0.5, eta=1.0, mu=1.0, initial_phi=0.5)  # nothing left to search
    scores = [simulate(ovik.CFDLController(**fixed), p, square_wave, STEPS).metrics.iae for p in plants]
    plain = dict(fixed=fixed, chatter_weight=0.0, gain_margin=0)
    assert tune(ovik.CFDLController, plants, square_wave, STEPS, aggregate="worst", **plain).score == max(scores)
    assert tune(ovik.CFDLController, plants, square_wave, STEPS, **plain).score == pytest.approx(np.mean(scores))


def test_effort_weight_adds_the_input_variation():
    fixed = dict(rho=0.6, lambda_=0.5, eta=1.0, mu=1.0, initial_phi=0.5)  # nothing left to search
    metrics = simulate(ovik.CFDLController(**fixed), DelayedTanh, square_wave, STEPS).metrics
    result = tune(ovik.CFDLController, DelayedTanh, square_wave, STEPS, fixed=fixed, effort_weight=0.5,
                  chatter_weight=0.0, gain_margin=0)
    assert result.score == metrics.iae + 0.5 * metrics.total_variation


def test_multi_loop_and_a_callable_objective():
    from ovik.sim.plants import CoupledPlant

    def late_error(response):
        return float(abs(response.error[STEPS // 2:]).sum())

    result = tune(ovik.MimoPfdlController, CoupledPlant, np.tile([0.4, -0.2], (STEPS, 1)), STEPS,
                  fixed={"dim": 2}, objective=late_error, chatter_weight=0.0, max_evaluations=40)
    assert result.nominal_score == late_error(result.response) < math.inf
    with pytest.raises(TypeError) as caught:
        result.to_yaml("never-written.yaml")
    assert str(caught.value) == "to_yaml: the parameter file holds single-loop parameters, not MimoPfdlController's"


@pytest.mark.parametrize("value", [math.nan, -math.inf])
def test_an_objective_that_is_not_finite_scores_inf(value):
    with pytest.raises(TuneError) as caught:
        tune(ovik.CFDLController, DelayedTanh, square_wave, 20, objective=lambda response: value,
             max_evaluations=10)
    lines = str(caught.value).splitlines()
    assert lines[0] == "no candidate completed its closed loops (10 ran); the first failures:"
    assert len(lines) == 4 and all(line.endswith(": the objective is not finite") for line in lines[1:])


@pytest.mark.parametrize("returned, shown", [("abc", "str: 'abc'"), ("1.5", "str: '1.5'"), (None, "NoneType: None"),
                                             ([1.0, 2.0], "list: [1.0, 2.0]")])
def test_an_objective_that_returns_no_number_is_named(returned, shown):
    with pytest.raises(TypeError) as caught:
        tune(ovik.CFDLController, DelayedTanh, square_wave, 20, objective=lambda response: returned,
             max_evaluations=10)
    assert str(caught.value) == f"objective must return a number, got {shown}"


def unpicklable_plant_factory():
    return lambda: DelayedTanh()


@pytest.mark.parametrize(
    "change, error, message",
    [
        (dict(objective="overshoot"), ValueError,
         "objective must be one of 'iae', 'ise', 'itae' or a callable of the Response, got 'overshoot'"),
        (dict(bounds={"rho": (0.5, 1.5)}), ValueError, "bounds['rho'] = (0.5, 1.5) leaves the valid range 0 < rho <= 1"),
        (dict(bounds={"mu": (1.0, 0.1)}), ValueError, "bounds['mu'] = (1.0, 0.1) must have low < high"),
        (dict(bounds={"lambda_": (1e-3, math.inf)}), ValueError, "bounds['lambda_'] = (0.001, inf) must be finite"),
        (dict(bounds={"eps": (1e-6, 1e-4)}), ValueError,
         "bounds has unknown parameter 'eps'; the tuned parameters are rho, lambda_, eta, mu, initial_phi"),
        (dict(bounds={"eta": 1.0}), TypeError, "bounds['eta'] must be a pair (low, high), got 1.0"),
        (dict(fixed={"rho": 0.5}, bounds={"rho": (0.1, 0.2)}), ValueError, "'rho' is in both bounds and fixed"),
        (dict(fixed={"l_u": 0}), ValueError,
         "fixed: PFDLController refuses {'l_u': 0}: PFDL 要求 l_y == 0 且 l_u >= 1"),
        (dict(gain_sign=0), ValueError, "gain_sign must be 1 or -1, got 0"),
        (dict(effort_weight=-0.5), ValueError, "effort_weight must be a finite weight >= 0, got -0.5"),
        (dict(aggregate="median"), ValueError, "aggregate must be 'mean' or 'worst', got 'median'"),
        (dict(max_evaluations=0), ValueError, "max_evaluations must be a positive int, got 0"),
        (dict(seed=-1), ValueError, "seed must be a whole number >= 0, got -1"),
        (dict(seed="a"), ValueError, "seed must be a whole number >= 0, got 'a'"),
        (dict(seed=1.5), ValueError, "seed must be a whole number >= 0, got 1.5"),
        (dict(plant=[]), ValueError, "plant must be a plant factory or a non-empty list of them"),
        (dict(plant=DelayedTanh()), TypeError,
         "plant must be a zero-argument callable returning a fresh plant (a factory), got DelayedTanh"),
        (dict(controller_class=int), TypeError,
         "controller_class must be 'auto', one of the ovik controller classes, ovik.sim.PID or "
         "ovik.sim.DecentralisedPID, got <class 'int'>"),
        (dict(controller_class=ovik.MimoCfdlController), ValueError, "fixed must give dim for MimoCfdlController"),
        (dict(executor=2), TypeError,
         "executor must be a concurrent.futures.Executor (e.g. a Dask client's get_executor()), got int"),
    ],
    ids=lambda v: v if isinstance(v, str) else "",
)
def test_bad_arguments_named_before_any_run(change, error, message):
    arguments = dict(controller_class=ovik.PFDLController, plant=DelayedTanh, reference=square_wave, steps=50)
    arguments.update(change)
    with pytest.raises(error) as caught:
        tune(arguments.pop("controller_class"), arguments.pop("plant"), arguments.pop("reference"),
             arguments.pop("steps"), **arguments)
    assert str(caught.value) == message


def test_unpicklable_plant_with_a_process_pool_is_named():
    with concurrent.futures.ProcessPoolExecutor(max_workers=1) as pool, pytest.raises(TypeError) as caught:
        tune(ovik.CFDLController, unpicklable_plant_factory(), square_wave, 50, executor=pool)
    message = str(caught.value)
    assert message.startswith("plant does not pickle (")
    assert message.endswith("but the executor runs evaluations in other processes: define it at module "
                            "level (no lambda or local function), or use a ThreadPoolExecutor")


class WatchedPool(concurrent.futures.ThreadPoolExecutor):
    """A pool of two that counts its tasks not yet finished, the most at once, and keeps each task's
    order."""

    def __init__(self) -> None:
        super().__init__(max_workers=2)
        self.out, self.most_out, self.orders, self.lock = 0, 0, [], threading.Lock()

    def submit(self, fn, /, *args, **kwargs):
        with self.lock:
            self.out += 1
            self.most_out = max(self.most_out, self.out)
        self.orders.append(args[2])

        def task():
            try:
                return fn(*args, **kwargs)
            finally:
                with self.lock:  # before the future is done: the caller never sees a finished task counted
                    self.out -= 1
        return super().submit(task)


def test_a_pool_runs_whole_restarts_side_by_side_while_the_caller_waits():
    with WatchedPool() as pool:
        built_here_meanwhile = []

        def plant():
            if threading.current_thread() is threading.main_thread() and pool.out:
                built_here_meanwhile.append(pool.out)
            return DelayedTanh()

        result = tune(ovik.CFDLController, plant, square_wave, 300, max_evaluations=600, executor=pool)
    assert result.evaluations == 600 and built_here_meanwhile == []
    assert result.score == min(trial.score for trial in result.history)
    # Two restarts at once, each a task; the evaluations shared evenly among the first two.
    assert pool.most_out == 2 and len(pool.orders) < 10
    assert [order.max_evaluations for order in pool.orders[:2]] == [300, 300]
    first = search_module.POPULATION_PER_PARAMETER * 5
    assert [order.restart.size for order in pool.orders[:2]] == [first, first]
    assert len({str(order.rng.bit_generator.state) for order in pool.orders}) == len(pool.orders)


@pytest.mark.parametrize("shown", [True, False])
def test_progress_line_only_when_asked(shown, monkeypatch, capsys):
    monkeypatch.setattr(status_line_module, "SHOW_AFTER_SECONDS", 0.0)  # no run here lasts a second
    tune(ovik.CFDLController, DelayedTanh, square_wave, 50, max_evaluations=30, progress=shown)
    err = capsys.readouterr().err
    if shown:
        assert err.startswith("\rtune: 26 evaluations, best ") and " s left" in err
        assert err.endswith("\r" + " " * 72 + "\r")  # the line is cleared at the end
    else:
        assert err == ""


def test_a_single_searched_parameter_is_evolved_and_refined():
    fixed = dict(rho=0.6, eta=1.0, mu=1.0, initial_phi=0.5)
    result = tune(ovik.CFDLController, DelayedTanh, square_wave, STEPS, fixed=fixed, chatter_weight=0.0,
                  max_evaluations=150, gain_margin=0)
    assert result.evaluations == 150
    grid = [simulate(ovik.CFDLController(lambda_=value, **fixed), DelayedTanh, square_wave, STEPS).metrics.iae
            for value in np.logspace(-3, 3, 25)]
    assert result.score <= min(grid)



def test_restarts_keep_the_first_population_and_double_another(monkeypatch):
    sizes = []

    def recorded(population, *args):
        sizes.append(len(population))
        evolve(population, *args)

    monkeypatch.setattr(search_module, "evolve", recorded)
    tune(ovik.CFDLController, DelayedTanh, square_wave, 50, fixed=dict(rho=0.6, eta=1.0, mu=1.0, initial_phi=0.5),
         max_evaluations=1500, gain_margin=0)
    first = search_module.POPULATION_PER_PARAMETER  # one parameter searched
    growing = [size for size in sizes[1:] if size > first]
    assert sizes.count(first) >= 3 and len(growing) >= 2
    assert growing == [first * 2**index for index in range(1, len(growing) + 1)]


    fixed = dict(rho=0.6, eta=1.0, mu=1.0, initial_phi=0.5)  # the larger lambda_ the calmer this loop
    result = tune(ovik.CFDLController, DelayedTanh, square_wave, STEPS, fixed=fixed,
                  bounds={"lambda_": (100.0, 1000.0)}, max_evaluations=60)
    assert result.params["lambda_"] == pytest.approx(1000.0) and result.at_bounds == {"lambda_": "upper"}
    assert not result.estimator_frozen
    space = search_space({}, None, 1)
    frozen = dict(rho=1.0, lambda_=1.0, eta=0.01, mu=100.0, initial_phi=-1.0)
    assert space.at_bounds(frozen) == {"rho": "upper", "eta": "lower", "mu": "upper"}
    assert replace(result, at_bounds=space.at_bounds(frozen)).estimator_frozen


# The manager forks while the test's timer thread waits, harmlessly.
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
@pytest.mark.parametrize("stop", ["max_evaluations", "interrupted"])
def test_restarts_in_a_process_pool_stop_and_send_their_trials(stop, easy_plant):
    # 1000-sample runs: no restart ends within a second, so the interrupted trials come from
    # restarts stopped out there (through a multiprocessing manager's flag and queue).
    limit = 300 if stop == "max_evaluations" else 100_000
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        if stop == "interrupted":
            threading.Timer(1.0, signal.raise_signal, [signal.SIGINT]).start()
        result = tune(ovik.PFDLController, easy_plant, square_wave, 1000, fixed={"l_u": 2}, max_evaluations=limit,
                      executor=pool)
    assert result.stopped_by == stop
    assert (result.evaluations == limit) if stop == "max_evaluations" else (0 < result.evaluations < limit)
    assert result.score == min(trial.score for trial in result.history)


@pytest.mark.parametrize("structure_search", [False, True], ids=["class", "auto"])
def test_a_frozen_estimator_is_warned_of_in_its_own_category(structure_search):
    with pytest.warns(EstimatorFrozenWarning) as caught:
        if structure_search:  # the structure search warned at tune's own line
            result = tune("auto", SlowDeadTimePlant, high_then_low, 400, structures=[ovik.PFDLController],
                          max_evaluations=600)
        else:
            result = tune(ovik.PFDLController, SlowDeadTimePlant, high_then_low, 400, max_evaluations=300)
    assert result.estimator_frozen and result.at_bounds["mu"] == "upper" and issubclass(EstimatorFrozenWarning, SimWarning)
    assert len(caught) == 1 and caught[0].filename == __file__  # the caller's line, not the package's
    phi = result.response.phi
    moved = 100.0 * float((np.ptp(phi, axis=0) / np.abs(phi).max(axis=0)).max())
    assert moved < 0.1  # the estimate hardly moves: a fixed controller
    assert str(caught[0].message) == (
        f"tune: mu is on its upper bound ({result.params['mu']:.6g}): the estimator hardly learns (its estimate moved "
        f"by {moved:.2g} % in the tuned run), so the tuned controller is a fixed linear controller with no "
        f"adaptation; to ask for adaptation, tune for a list of plants that spans the operating points "
        f"(aggregate=\"worst\")")


def test_a_value_a_ten_thousandth_of_its_range_from_a_bound_is_on_it():
    # mu at 99.995 of 100 holds the estimate as still as 100 does.
    space = search_space({}, None, 1)
    near = dict(rho=0.5, lambda_=1.0, eta=0.01 + 1.9e-4, mu=99.995, initial_phi=1.0)
    assert space.at_bounds(near) == {"eta": "lower", "mu": "upper"}
    assert space.at_bounds({**near, "eta": 0.01 + 2.1e-4, "mu": 99.8}) == {}


def test_with_noise_every_candidate_is_scored_on_the_same_realisations_and_checked_on_fresh_ones():
    result = tune(ovik.CFDLController, DelayedTanh, square_wave, STEPS, noise=0.05, seed=7, gain_margin=0,
                  chatter_weight=0, max_evaluations=30)

    def iae_on(seed):
        return simulate(result.controller(), DelayedTanh, square_wave, STEPS, noise=0.05, seed=seed).metrics.iae

    own = [iae_on(7 + index * 2**32) for index in range(5)]  # the first is the seed itself
    assert result.nominal_score == pytest.approx(sum(own) / 5, rel=1e-12) == result.score
    assert result.history[0].score == pytest.approx(  # the same realisations for another candidate
        sum(simulate(ovik.CFDLController(**result.history[0].params), DelayedTanh, square_wave, STEPS, noise=0.05,
                     seed=7 + index * 2**32).metrics.iae for index in range(5)) / 5, rel=1e-12)
    fresh = result.fresh_noise_scores()
    assert fresh == pytest.approx([iae_on(7 + (1000 + index) * 2**32) for index in range(10)], rel=1e-12)
    assert len(set(fresh) | set(own)) == 15  # seeds no search used
    quiet = tune(ovik.CFDLController, DelayedTanh, square_wave, STEPS, gain_margin=0, max_evaluations=5)
    assert quiet.fresh_noise_scores(3) == [quiet.nominal_score] * 3
