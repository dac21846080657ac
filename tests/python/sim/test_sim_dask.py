"""The tuner on a real Dask cluster: the same search as in-process, the cluster's worker threads
counted (a population goes out in one task per thread), and a clear error before any work when the
plant cannot travel to the workers."""

import pytest
from sim_support import STEPS, square_wave

import ovik
from ovik.sim import tune
from ovik.sim._pace import executor_slots

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def dask_executor():
    # Two single-threaded worker processes: evaluations really are pickled and sent away.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        yield client.get_executor()


def test_cluster_search_equals_the_in_process_one(dask_executor, easy_plant):
    local = tune(ovik.PFDLController, easy_plant, square_wave, STEPS, fixed={"l_u": 2}, max_evaluations=80)
    remote = tune(ovik.PFDLController, easy_plant, square_wave, STEPS, fixed={"l_u": 2}, max_evaluations=80,
                  executor=dask_executor)
    assert remote.params == local.params
    assert [t.score for t in remote.history] == [t.score for t in local.history]


def test_the_executor_tells_how_many_tasks_it_runs_at_once(dask_executor):
    assert executor_slots(dask_executor) == 2


def test_unpicklable_plant_is_refused_before_sending(dask_executor, easy_plant):
    with pytest.raises(TypeError, match=r"^plant does not pickle \("):
        tune(ovik.CFDLController, lambda: easy_plant(), square_wave, STEPS, executor=dask_executor)
