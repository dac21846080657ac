"""The tuner on a real Dask cluster: restarts side by side on the workers, each stopped by the
deadline or by Ctrl-C with its trials kept, the cluster's worker threads counted, and a clear error
before any work when the plant cannot travel to the workers."""

import signal
import threading

import pytest
from plants_and_references import STEPS, square_wave

import ovik
from ovik.sim import simulate, tune
from ovik.sim.tuning.restarts_on_executor import executor_slots

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def dask_executor():
    # Two single-threaded worker processes: evaluations really are pickled and sent away.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        yield client.get_executor()


def test_a_cluster_search_spends_its_evaluations_and_returns_its_best(dask_executor, easy_plant):
    result = tune(ovik.PFDLController, easy_plant, square_wave, STEPS, fixed={"l_u": 2}, max_evaluations=300,
                  gain_margin=0, chatter_weight=0, executor=dask_executor)
    assert result.evaluations == 300 and result.stopped_by == "max_evaluations"
    assert result.score == min(trial.score for trial in result.history)
    assert simulate(result.controller(), easy_plant, square_wave, STEPS).metrics.iae == result.score


@pytest.mark.parametrize("stop", ["time_budget", "interrupted"])
def test_restarts_on_the_cluster_stop_with_their_trials(stop, dask_executor, easy_plant):
    # 1000-sample runs: no restart ends within a second, so every trial comes from a restart stopped out there.
    if stop == "interrupted":
        threading.Timer(1.0, signal.raise_signal, [signal.SIGINT]).start()
    result = tune(ovik.PFDLController, easy_plant, square_wave, 1000, fixed={"l_u": 2},
                  time_budget=1.0 if stop == "time_budget" else 60.0, executor=dask_executor)
    assert result.stopped_by == stop and result.evaluations > 0
    assert result.seconds < 5.0  # stopped out there within a look at the stop flag, not at the end of 60 s
    assert result.score == min(trial.score for trial in result.history)


def test_the_executor_tells_how_many_tasks_it_runs_at_once(dask_executor):
    assert executor_slots(dask_executor) == 2


def test_unpicklable_plant_is_refused_before_sending(dask_executor, easy_plant):
    with pytest.raises(TypeError, match=r"^plant does not pickle \("):
        tune(ovik.CFDLController, lambda: easy_plant(), square_wave, STEPS, executor=dask_executor)
