"""Many single-loop controllers against as many copies of one plant, stepped together.

A *batch plant* simulates n copies of a plant in numpy arrays: ``output()`` returns the n outputs
(shape ``(n,)``), ``step(u)`` applies n inputs. One Python loop over the samples then steps every
controller, and the plant's arithmetic is paid once per sample instead of once per controller:
many runs of one plant go several times faster. A plant factory offers this through a
``batch(n)`` method (see :class:`ovik.sim.interfaces.Vectorised`). The tuner does not use it: it keeps every score
exactly what ``simulate`` gives.

The batch plant computes in numpy, whose results may differ from the scalar plant's in the last
bits (numpy's own ``pow``, summation order); each loop is the same loop otherwise.
"""

from collections.abc import Callable, Sequence

import numpy as np

from ovik import CFDLController
from ovik.sim.analysis.response import Response
from ovik.sim.interfaces import BatchPlant, SingleLoopController
from ovik.sim.simulation.runs import draw_noise, sample_note

__all__ = ["simulate_many"]


def simulate_many(controllers: Sequence[SingleLoopController], plant: BatchPlant, reference: Sequence[float],
                  steps: int, *, noise: float = 0.0, seed: int | None = None) -> list[Response]:
    """One :class:`~ovik.sim.Response` per controller (without estimates), each against its own copy of the
    plant, with the same reference values and the same noise. A loop that diverges is marked at
    its first non-finite sample; the others run on."""
    updates = [_input_of(controller) for controller in controllers]
    noise_values = draw_noise(noise, seed, steps) if noise > 0.0 else [0.0] * steps
    outputs: list[list[float]] = []
    inputs: list[list[float]] = []
    k = 0
    with np.errstate(all="ignore"):  # a diverging copy may overflow; it is marked below
        try:
            for k in range(steps):
                ys = plant.output().tolist()
                r, offset = reference[k], noise_values[k]
                us = [update(y + offset, r) for update, y in zip(updates, ys)]
                plant.step(np.array(us))
                outputs.append(ys)
                inputs.append(us)
        except Exception as error:
            error.add_note(sample_note(k))
            raise
    y_all, u_all = np.array(outputs), np.array(inputs)
    reference_values = np.asarray(reference[:steps], dtype=np.float64)
    bad = ~(np.isfinite(y_all) & np.isfinite(u_all))
    responses = []
    for i in range(len(controllers)):
        first_bad = int(np.argmax(bad[:, i])) if bad[:, i].any() else None
        end = steps if first_bad is None else first_bad
        responses.append(Response(y=y_all[:end, i], r=reference_values[:end], u=u_all[:end, i], phi=None, steps=steps,
                                  diverged_at=first_bad))
    return responses


def _input_of(controller: SingleLoopController) -> Callable[[float, float], float]:
    """The controller's step as a function returning the input (the compact form returns a tuple)."""
    if isinstance(controller, CFDLController):
        update = controller.update
        return lambda y, r: update(y, r)[0]
    return controller.update
