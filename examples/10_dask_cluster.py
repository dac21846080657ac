"""Tuning on a Dask cluster: here a local one with two worker processes; give the address of a
real scheduler to distributed.Client to spread a large search over many machines.

The plant factory must pickle to travel: a module-level class or a functools.partial of one.
Robust tuning: the worst case over three plants with different dead times, each with its input
gain 10 % off either way (tune's default gain_margin).

Run: python examples/10_dask_cluster.py [steps]   (needs Dask: pip install "ovik[dask]")
"""

import functools
import sys

from distributed import Client, LocalCluster

from ovik import PFDLController
from ovik.sim import tune
from ovik.sim.plants import FirstOrderDeadTime

steps = int(sys.argv[1]) if len(sys.argv) > 1 else 400


def reference(k: int) -> float:
    return 0.5 if (k // 100) % 2 == 0 else -0.5


plants = [functools.partial(FirstOrderDeadTime, time_constant=8.0, dead_time=d) for d in (1, 3, 5)]

if __name__ == "__main__":  # worker processes import this file's parent; only the parent tunes
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None)  # type: ignore[no-untyped-call]
    with cluster, Client(cluster) as client:  # type: ignore[no-untyped-call]
        result = tune(PFDLController, plants, reference, steps, fixed={"l_u": 3}, aggregate="worst",
                      max_evaluations=300, executor=client.get_executor())
    print(f"worst-case score (IAE and input swing) over three dead times and input gains 0.9 … 1.1: "
          f"{result.score:.3f} after {result.evaluations} evaluations")
    print({name: round(value, 4) for name, value in result.params.items()})
