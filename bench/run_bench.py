"""Figures of ovik.run against a simulated plant served over OPC UA on 127.0.0.1 by a process of
its own (python -m ovik.run.simulated_plant), so the server does not share this interpreter.

1. At 10 Hz and 100 Hz: the achieved period (mean time between sample starts), the jitter (how
   late a sample starts after its deadline) p50 / p99 / max against the period, overruns, and
   the OPC UA round trip (one Read plus one Write) p50.
2. The runner's own cost per sample beyond the round trip: the whole sample (judging, the
   controller step, the MV limits, the log row written and flushed, a checkpoint every 100
   samples) against an in-memory transport that answers at once.

Both under normal scheduling and, when this process may use it, under real-time scheduling
(``realtime_priority``, the plant server left at normal priority).

Targets: p99 jitter below 10 % of the period at 100 Hz; own cost below 5 % of the period.

    .venv/bin/python bench/run_bench.py [--seconds S]
"""

import argparse
import asyncio
import csv
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Sequence
from pathlib import Path

from ovik import PFDLController
from ovik.run import Points, Reading, RunConfig, Sample, checkpoint, run
from ovik.run.log import LogWriter
from ovik.run.loop import Runner
from ovik.run.opcua import OpcUaTransport
from ovik.run.scheduling import realtime
from ovik.run.simulated_plant import SimulatedPlant, free_port


REALTIME_PRIORITY = 10  # the loop's, when this process may use real-time scheduling


class Timed:
    """An OPC UA transport that clocks its round trips."""

    def __init__(self, inner: OpcUaTransport) -> None:
        self.inner, self.trips, self._started = inner, [], 0.0

    async def connect(self) -> None:
        await self.inner.connect()

    async def read(self) -> Reading:
        self._started = time.perf_counter()
        return await self.inner.read()

    async def write(self, mv: Sequence[float], alarm: bool | None) -> None:
        await self.inner.write(mv, alarm)
        self.trips.append(time.perf_counter() - self._started)

    async def close(self) -> None:
        await self.inner.close()


class InMemory:
    """Answers at once with a plant that is always at the setpoint's neighbourhood."""

    def __init__(self) -> None:
        self.k = 0

    async def connect(self) -> None: ...

    async def read(self) -> Reading:
        self.k += 1
        now = time.time()
        pv = Sample(0.5 + 0.01 * (self.k % 7), True, now)
        return Reading(pv=(pv,), sp=(Sample(0.5, True, now),), mv=(Sample(0.0, True, now),), mode=None)

    async def write(self, mv: Sequence[float], alarm: bool | None) -> None: ...

    async def close(self) -> None: ...


def may_use_realtime_scheduling() -> bool:
    try:
        with realtime(REALTIME_PRIORITY):
            return True
    except ValueError:
        return False


def percentile(values: list[float], q: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def loop_figures(period: float, seconds: float, folder: Path, priority: int | None) -> None:
    port = free_port()
    server = subprocess.Popen([sys.executable, "-m", "ovik.run.simulated_plant", "--port", str(port),
                               "--period", str(period)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert server.stdout is not None
        server.stdout.readline()  # serving ...
        node = SimulatedPlant.node
        points = Points(pv=(node("PV"),), mv=(node("MV"),), sp=(node("SP"),), mode=node("AUTO"))
        transport = Timed(OpcUaTransport(f"opc.tcp://127.0.0.1:{port}", points))
        log = folder / f"run-{period}-{priority}.csv"
        summary = run(PFDLController(rho=0.6, lambda_=0.5, initial_phi=0.1), transport,
                      RunConfig(period=period, log=log, duration=seconds, realtime_priority=priority, quiet=True))
    finally:
        server.terminate()
        server.wait(10)
    with log.open(newline="") as file:
        rows = list(csv.DictReader(file))
    ran = [row for row in rows if row["jitter"] != "nan"]
    jitter = [float(row["jitter"]) for row in ran]
    first, last = (int(ran[i]["sample"]) * period + jitter[i] for i in (0, -1))
    achieved = (last - first) / (int(ran[-1]["sample"]) - int(ran[0]["sample"]))
    scheduling = "normal  " if priority is None else f"rt prio {priority}"
    print(f"{1 / period:5.0f} Hz  {scheduling}  period {1e3 * period:6.1f} ms  achieved {1e3 * achieved:8.4f} ms  "
          f"jitter p50 {1e3 * percentile(jitter, 0.5):6.3f} ms  p99 {1e3 * percentile(jitter, 0.99):6.3f} ms "
          f"({100 * percentile(jitter, 0.99) / period:5.1f} % of the period)  max {1e3 * max(jitter):6.2f} ms  "
          f"overruns {summary.overruns}/{summary.samples} (skipped {len(rows) - len(ran)})  round trip p50 "
          f"{1e3 * statistics.median(transport.trips):5.2f} ms")


async def own_cost(samples: int, folder: Path) -> tuple[float, float]:
    """Seconds per sample on the loop's thread, and per checkpoint pickled there (the file is
    written by a worker thread, off the loop's path)."""
    config = RunConfig(period=0.01, log=folder / "own.csv", setpoint=(0.5,), quiet=True)
    runner = Runner(PFDLController(rho=0.6, lambda_=0.5, initial_phi=0.1), InMemory(), config, None)
    runner.log = LogWriter(config.log, runner.header, append=False)
    await runner.transport.connect()
    runner.connected = True
    started = time.perf_counter()
    for _ in range(samples):
        await runner._one_sample(await runner.transport.read(), 0.0, float("inf"))
    per_sample = (time.perf_counter() - started) / samples
    started = time.perf_counter()
    for _ in range(1000):
        checkpoint.dumps(checkpoint.Checkpoint(runner.loop.controller, runner.loop.reset_phi, 0, (0.0,)))
    per_checkpoint = (time.perf_counter() - started) / 1000
    await runner._shut_down()
    return per_sample, per_checkpoint


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=20.0, help="seconds per rate (default 20)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        print("1. the loop against a local OPC UA server")
        for priority in (None, REALTIME_PRIORITY) if may_use_realtime_scheduling() else (None,):
            for period in (0.1, 0.01):
                loop_figures(period, args.seconds, Path(folder), priority)
        print("2. the runner's own cost per sample (in-memory transport)")
        per_sample, per_checkpoint = asyncio.run(own_cost(20000, Path(folder)))
        cost = per_sample + per_checkpoint / 100
        print(f"   {1e6 * per_sample:.1f} µs per sample + {1e6 * per_checkpoint:.1f} µs per checkpoint pickled "
              f"(every 100 samples by default) = {1e6 * cost:.1f} µs: {100 * cost / 0.01:.2f} % of a 100 Hz "
              f"period, {100 * cost / 0.1:.3f} % of a 10 Hz period")


if __name__ == "__main__":
    main()
