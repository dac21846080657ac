"""The shapes of what users hand to the simulator and the tuner."""

from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any, Literal, Protocol, TypeAlias

import numpy as np
from numpy.typing import NDArray

from ovik import (
    CFDLController,
    FFDLController,
    MimoCfdlController,
    MimoFfdlController,
    MimoPfdlController,
    PFDLController,
)
from ovik.pid import PID, DecentralisedPID

__all__ = ["BatchPlant", "Controller", "ControllerClass", "DisturbedAt", "FloatArray", "MULTI_LOOP_CLASSES", "OVIK_CLASSES", "PID_CLASSES",
           "MultiLoopController", "Plant", "PlantFactory", "Reference", "SINGLE_LOOP_CLASSES", "SingleLoopController", "Vectorised"]

FloatArray: TypeAlias = NDArray[np.float64]
"""A signal or a table of them, in doubles."""

SingleLoopController: TypeAlias = CFDLController | PFDLController | FFDLController
MultiLoopController: TypeAlias = MimoCfdlController | MimoPfdlController | MimoFfdlController
Controller: TypeAlias = SingleLoopController | MultiLoopController | PID | DecentralisedPID
ControllerClass: TypeAlias = type[Controller]

SINGLE_LOOP_CLASSES: tuple[type[SingleLoopController], ...] = (CFDLController, PFDLController, FFDLController)
MULTI_LOOP_CLASSES: tuple[type[MultiLoopController], ...] = (MimoCfdlController, MimoPfdlController, MimoFfdlController)
OVIK_CLASSES = frozenset((*SINGLE_LOOP_CLASSES, *MULTI_LOOP_CLASSES))
"""The compiled core's controllers, which the C++ loop runs (a PID runs in the Python loop)."""
PID_CLASSES: tuple[type[PID | DecentralisedPID], ...] = (PID, DecentralisedPID)
"""The baseline a tuning compares with: a PID, or one per loop (in Python, beside the module)."""


class Plant(Protocol):
    """A plant in the loop: ``output()`` is the measured output now (a float, or ``dim`` floats
    for a multi-loop plant) and must not change the plant; ``step(u)`` applies ``u`` for one
    sample and advances."""

    def output(self) -> Any: ...

    def step(self, u: Any, /) -> None: ...


PlantFactory: TypeAlias = Callable[[], Plant]


class BatchPlant(Protocol):
    """n copies of a single-loop plant in numpy arrays: ``output()`` returns the n outputs (shape
    ``(n,)``), ``step(u)`` applies n inputs (see :mod:`ovik.sim.simulation.batch`)."""

    def output(self) -> NDArray[np.float64]: ...

    def step(self, u: NDArray[np.float64], /) -> None: ...


@dataclass(frozen=True)
class Vectorised:
    """A plant factory that can also make n copies stepped together (and pickles when its parts do)."""

    single: Callable[[], Plant]
    many: Callable[[int], BatchPlant]

    def __call__(self) -> Plant:
        return self.single()

    def batch(self, n: int) -> BatchPlant:
        return self.many(n)


# A callable of the sample index k, or the values for every sample: shape (steps,) for one
# loop, (steps, dim) for several. A disturbance has the same form.
Reference: TypeAlias = Callable[[int], float | Sequence[float]] | Sequence[float] | Sequence[Sequence[float]] | NDArray[np.float64]
DisturbedAt: TypeAlias = Literal["input", "output"]
