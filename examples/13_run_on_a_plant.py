"""Run a controller on a plant over OPC UA: a simulated plant served on 127.0.0.1, the runner
against it, and what plants and operators do to a running loop — a setpoint change, the server
gone for a while, a sensor failing, a spell in manual — all in the log.

Run: python examples/13_run_on_a_plant.py [samples]   (needs ovik[run]; writes 13_run.csv and,
with matplotlib, 13_run.png)
"""

import csv
import importlib.util
import sys
import threading
from collections.abc import Callable
from pathlib import Path

from ovik import PFDLController
from ovik.run import Points, RunConfig, Safeguards, run
from ovik.run.opcua import OpcUaTransport
from ovik.run.simulated_plant import SimulatedPlant

samples = int(sys.argv[1]) if len(sys.argv) > 1 else 400
period = 0.05
log = Path("13_run.csv")
log.unlink(missing_ok=True)  # the log of an earlier run of this example; the runner never overwrites one

with SimulatedPlant(period) as plant:
    def at(fraction: float, action: Callable[[], None]) -> threading.Timer:
        timer = threading.Timer(fraction * samples * period, action)
        timer.start()
        return timer

    def operator_takes_over() -> None:
        plant.write("AUTO", False)
        plant.write("MV", 0.3)

    events = [
        at(0.25, lambda: plant.write("SP", 0.5)),      # a new setpoint
        # the server goes away: the plant holds its MV, control resumes from it
        at(0.4, lambda: plant.restart(outage=0.08 * samples * period)),
        at(0.58, lambda: plant.inject("nan", 10)),     # the sensor fails for 10 samples: the safe MV
        at(0.72, operator_takes_over),                 # an operator sets the MV by hand
        at(0.86, lambda: plant.write("AUTO", True)),   # and hands back
    ]
    points = Points(pv=(plant.node("PV"),), mv=(plant.node("MV"),), sp=(plant.node("SP"),),
                    mode=plant.node("AUTO"), alarm=plant.node("ALARM"))
    summary = run(PFDLController(rho=0.6, lambda_=0.5, initial_phi=0.1, u_min=-2.0, u_max=2.0),
                  OpcUaTransport(plant.endpoint, points),
                  RunConfig(period=period, log=log, duration=samples * period, quiet=True,
                            safeguards=Safeguards(hold_limit=5, safe_mv=(0.0,), rate_limit=0.2)))
    for event in events:
        event.cancel()

print(f"{summary.samples} samples: {summary.lost} lost, {summary.bad} bad, {summary.held} held, "
      f"{summary.safe} at the safe MV, {summary.manual} in manual, {summary.overruns} overruns; log in {log}")

if importlib.util.find_spec("matplotlib") is not None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    with log.open(newline="") as file:
        rows = list(csv.DictReader(file))
    time = [float(row["time"]) for row in rows]
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(8, 5), constrained_layout=True)
    top.plot(time, [float(row["sp"]) for row in rows], "k--", label="setpoint")
    top.plot(time, [float(row["pv"]) for row in rows], label="PV (gaps: lost or bad samples)")
    bottom.step(time, [float(row["mv"]) for row in rows], where="post", color="C1", label="MV")
    for flag, colour in (("lost", "C0"), ("held", "0.85"), ("safe", "C3"), ("manual", "C2")):
        marked = [t for t, row in zip(time, rows) if row[flag] == "1"]
        for axis in (top, bottom):
            for t in marked:
                axis.axvspan(t, t + period, color=colour, alpha=0.3, lw=0, label=None)
        bottom.plot([], [], color=colour, alpha=0.5, lw=8, label=flag)
    top.set_ylabel("PV, SP")
    bottom.set_ylabel("MV")
    bottom.set_xlabel("time (s)")
    top.legend(loc="lower right")
    bottom.legend(loc="lower right", ncol=5)
    top.set_title("PFDL over OPC UA: a setpoint change, an outage, a failed sensor, a spell in manual")
    fig.savefig("13_run.png", dpi=100)
    print("figure in 13_run.png")
