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
    the reference array); ``u = controller.update(y + noise_k, r)``; ``plant.step(u)``.

    Parameters
    ----------
    controller : ovik controller
        Any object with ``update(y, r)``: a single-loop controller, or a multi-loop one with
        ``dim`` loops.
    plant : Plant or PlantFactory
        A plant, or a zero-argument factory of one.
    reference : callable of k, or array
        The set point: a callable of the sample index k, or the values for every sample, shape
        ``(steps,)`` for one loop and ``(steps, dim)`` for several.
    steps : int
        Samples to run, at least 1.
    noise : float
        Standard deviation of the Gaussian measurement noise added to y, drawn from
        ``random.Random(seed)``; 0 for none.
    seed : int or None
        Seed of the noise.
    record_estimates : bool
        Whether the response holds the controller's estimate after each sample (``phi``).
    dt : float or None
        The sample time in seconds, which the response's time axis and step figures use; by
        default the plant's own ``dt`` if it has a positive number there (the plants of
        :func:`~ovik.sim.plants.from_control` do).
    disturbance : callable of k, array or None
        A load disturbance in the form of the reference.
    disturbance_at : {"input", "output"}
        Where the disturbance is added: to the plant's input (the plant gets u + d(k), the
        response records u) or to its output (the loop measures and the response records
        y + d(k)).

    Returns
    -------
    Response
        The signals of the run, its metrics and its figure. A run whose output or input stops
        being finite, or whose plant raises OverflowError, stops there: ``response.diverged_at``
        names the sample.

    Raises
    ------
    TypeError, ValueError
        For a bad argument, named in the message, before anything runs; ValueError also for a
        reference that is not finite at the sample where the input stopped being finite. Any
        other exception from the plant, reference or controller propagates with a note naming
        the sample.

    Examples
    --------
    >>> import ovik
    >>> from ovik.sim import simulate
    >>> from ovik.sim.plants import FirstOrderDeadTime
    >>> response = simulate(ovik.PFDLController(), FirstOrderDeadTime, [0.5] * 300, 300)
    >>> response.y.shape, response.diverged
    ((300,), False)
    """
    return simulate_scenario(controller, plant, Scenario(reference, steps, noise, seed, disturbance, disturbance_at),
                             record_estimates=record_estimates, dt=dt)


def simulate_scenario(controller: Controller, plant: Plant | PlantFactory, scenario: Scenario, *,
                      record_estimates: bool = True, dt: float | None = None) -> Response:
    """:func:`simulate` of ``scenario``."""
    response = run_closed_loop(controller, plant, scenario, None, record_estimates=record_estimates, dt=dt)
    assert response is not None  # nothing gives up on it
    return response
