"""The warning a tuned result gives when its estimator hardly learns: ``eta`` on its lower bound or
``mu`` on its upper one makes the estimate stand still, and the controller a fixed linear one."""

import warnings
from typing import TYPE_CHECKING

import numpy as np

from ovik.sim.warning_categories import EstimatorFrozenWarning

if TYPE_CHECKING:
    from ovik.sim.tuning.tuner import TuneResult

__all__ = ["FROZEN_SIDES", "frozen_at", "warn_if_frozen"]

# The bound of each parameter at which the estimator's update is smallest.
FROZEN_SIDES = {"eta": "lower", "mu": "upper"}


def frozen_at(at_bounds: dict[str, str]) -> list[str]:
    """The parameters of ``at_bounds`` that sit where the estimator hardly learns."""
    return [name for name, side in FROZEN_SIDES.items() if at_bounds.get(name) == side]


def warn_if_frozen(result: "TuneResult", stacklevel: int = 3) -> None:
    """An :class:`~ovik.sim.EstimatorFrozenWarning` naming the parameters on their bounds and how
    far the estimate moved in the tuned run, when the estimator is frozen; nothing otherwise."""
    names = frozen_at(result.at_bounds)
    if not names:
        return
    on = " and ".join(f"{name} is on its {FROZEN_SIDES[name]} bound ({result.params[name]:.6g})" for name in names)
    warnings.warn(f"tune: {on}: the estimator hardly learns (its estimate moved by {estimate_movement(result):.2g} % "
                  f"in the tuned run), so the tuned controller is a fixed linear controller with no adaptation; to "
                  f"ask for adaptation, tune for a list of plants that spans the operating points "
                  f"(aggregate=\"worst\")", EstimatorFrozenWarning, stacklevel=stacklevel)


def estimate_movement(result: "TuneResult") -> float:
    """The largest change of an estimate component over the tuned run, in percent of its size."""
    phi = result.response.phi
    if phi is None or len(phi) == 0:
        return 0.0
    flat = phi.reshape(len(phi), -1)
    size = np.maximum(np.abs(flat).max(axis=0), np.finfo(np.float64).tiny)
    return float(100.0 * (np.ptp(flat, axis=0) / size).max())
