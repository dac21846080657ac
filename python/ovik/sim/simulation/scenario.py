"""What a closed-loop run is asked to do besides the controller and the plant it runs."""

from dataclasses import dataclass

from ovik.sim.interfaces import DisturbedAt, Reference

__all__ = ["Scenario"]


@dataclass(frozen=True)
class Scenario:
    """The reference for ``steps`` samples; Gaussian measurement noise of standard deviation
    ``noise``, drawn from ``random.Random(seed)``; a load disturbance in the form of the reference,
    added at the plant's ``disturbance_at`` (``"input"`` or ``"output"``). Checked where it is run:
    each bad value is named as the keyword that gave it."""

    reference: Reference
    steps: int
    noise: float = 0.0
    seed: int | None = None
    disturbance: Reference | None = None
    disturbance_at: DisturbedAt = "input"
