"""Closing the loop: a controller against a plant, sample by sample."""

from ovik.sim.analysis.response import Response
from ovik.sim.interfaces import Controller, DisturbedAt, Plant, PlantFactory, Reference
from ovik.sim.simulation.runs import run_closed_loop
from ovik.sim.simulation.scenario import Scenario

__all__ = ["simulate", "simulate_scenario"]


def simulate(controller: Controller, plant: Plant | PlantFactory, reference: Reference, steps: int, *,
             noise: float = 0.0, seed: int | None = None, record_estimates: bool = True,
             dt: float | None = None, disturbance: Reference | None = None,
             disturbance_at: DisturbedAt = "input") -> Response:
    """Run ``controller`` against ``plant`` for ``steps`` samples and return the :class:`Response`.

    At each sample k, in this order: ``y = plant.output()``; ``r = reference(k)`` (or row k of
    the reference array); ``u = controller.update(y + noise_k, r)``; ``plant.step(u)``. The
    noise is Gaussian with standard deviation ``noise``, drawn from ``random.Random(seed)``.
    ``plant`` is a plant or a zero-argument factory of one. A run whose output or input stops
    being finite, or whose plant raises OverflowError, stops there: ``response.diverged_at``
    names the sample (a reference that is not finite there is a ValueError). Any other exception
    from the plant, reference or controller propagates with a note naming the sample.

    ``dt`` is the sample time in seconds, which the response's time axis and step figures use; by
    default the plant's own ``dt`` if it has a positive number there (the plants of
    :func:`~ovik.sim.plants.from_control` do).

    ``disturbance`` is a load disturbance in the form of the reference (a callable of k or an
    array), added to the plant's input (``disturbance_at="input"``: the plant gets u + d(k), the
    response records u) or to its output (``"output"``: the loop measures and the response
    records y + d(k)).
    """
    return simulate_scenario(controller, plant, Scenario(reference, steps, noise, seed, disturbance, disturbance_at),
                             record_estimates=record_estimates, dt=dt)


def simulate_scenario(controller: Controller, plant: Plant | PlantFactory, scenario: Scenario, *,
                      record_estimates: bool = True, dt: float | None = None) -> Response:
    """:func:`simulate` of ``scenario``."""
    response = run_closed_loop(controller, plant, scenario, None, record_estimates=record_estimates, dt=dt)
    assert response is not None  # nothing gives up on it
    return response
