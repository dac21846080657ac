"""One face for the six controller classes and the PID: step, the estimate as a flat list, and (single loop)
writing the MV actually applied into the controller's input history."""

import inspect
from collections.abc import Sequence
from pathlib import Path
from typing import Any

import ovik
from ovik.pid import PID, read_pid_file

SINGLE_LOOP = (ovik.CFDLController, ovik.PFDLController, ovik.FFDLController)
MULTI_LOOP = (ovik.MimoCfdlController, ovik.MimoPfdlController, ovik.MimoFfdlController)
CLASSES = {cls.__name__: cls for cls in (*SINGLE_LOOP, *MULTI_LOOP, PID)}

Bounds = tuple[float | None, float | None]


def parameter_names(cls: type) -> tuple[str, ...]:
    """The constructor's parameters in their order, as the module declares them: the names of the
    values of ``load_config_from_yaml``'s tuple (for a single-loop class) and of ``__getnewargs__``."""
    return tuple(inspect.signature(cls).parameters)


def from_parameters(class_name: str, parameters: Sequence[Any], dim: int) -> tuple[Any, list[Bounds]]:
    """A controller from the parameter-file values (``load_config_from_yaml``, in a single-loop
    constructor's order) and the MV bounds the runner enforces. A multi-loop controller takes the
    values its constructor has a parameter for; ``u_min``/``u_max`` bound every loop's MV in the
    runner."""
    cls = CLASSES[class_name]
    if cls in MULTI_LOOP:
        named = dict(zip(parameter_names(SINGLE_LOOP[0]), parameters, strict=True))
        accepted = parameter_names(cls)
        controller = cls(dim, **{name: value for name, value in named.items() if name in accepted})
        return controller, [_bounds(named)] * dim
    named = dict(zip(parameter_names(cls), parameters, strict=True))
    return cls(**named), [_bounds(named)]


def own_bounds(controller: Any) -> Bounds:
    """A single-loop controller's own MV bounds, from its constructor arguments."""
    return _bounds(dict(zip(parameter_names(type(controller)), controller.__getnewargs__(), strict=True)))


def _bounds(named: dict[str, Any]) -> Bounds:
    return named["u_min"], named["u_max"]


def pid_from_file(path: Path | None) -> tuple[PID, list[Bounds]]:
    """A PID from its parameter file (``ovik.pid.read_pid_file``; None: the defaults, which a
    resumed run replaces) and the MV bounds the runner enforces, its own."""
    pid = PID() if path is None else PID(**read_pid_file(path))
    return pid, [(pid.u_min, pid.u_max)]


class LoopController:
    """``reset_phi`` is the estimate's reset vector (by default the estimate now, which is the reset
    vector of a controller that has not stepped yet). It is kept because a controller loaded from
    a pickle resets to the estimate it had when saved; putting it back makes a resumed run
    continue exactly as an uninterrupted one."""

    def __init__(self, controller: Any, reset_phi: list[float] | None = None) -> None:
        self.controller = controller
        self.multi_loop = isinstance(controller, MULTI_LOOP)
        self.pid = isinstance(controller, PID)  # no estimate; it tracks an applied MV itself
        self.dim: int = controller.dim if self.multi_loop else 1
        if self.dim == 0:
            raise ValueError(f"controller: a {type(controller).__name__} of dim 0 has no loop to control")
        self.reset_phi = None if self.multi_loop or self.pid else list(reset_phi or controller.get_phi())
        if reset_phi is not None:
            self._restore_reset_phi()

    def step(self, pv: Sequence[float], sp: Sequence[float]) -> list[float]:
        if self.multi_loop:
            return list(self.controller.update(pv, sp))
        u = self.controller.update(pv[0], sp[0])
        return [u[0] if isinstance(u, tuple) else u]

    def resume(self, mv: Sequence[float], pv: Sequence[float], sp: Sequence[float]) -> list[float]:
        """One step from where the plant is: the histories flat at (``pv``, ``mv``), so the step
        sees no increments, and the estimate kept. With no increment to learn from, the estimator
        resets; for this step its reset vector is the estimate it has, so what it learnt before
        survives an outage, a spell in manual or a resumed run. (Multi-loop controllers expose no
        histories: they step as they are. A PID has no estimate: it starts again from ``mv`` at
        ``pv``.)"""
        if self.multi_loop:
            return self.step(pv, sp)
        self.track(mv, pv)
        if self.pid:
            return self.step(pv, sp)
        self._set_reset(self.controller.get_phi())
        try:
            return self.step(pv, sp)
        finally:
            self._restore_reset_phi()

    def last_input(self) -> list[float] | None:
        """The newest input of a single-loop controller's history, or a PID's last output (``u0``
        when it has not stepped)."""
        if self.multi_loop:
            return None
        if self.pid:
            return [self.controller.u]
        state = self.controller.__getstate__()
        return [state["u_prev"] if "u_prev" in state else state["u_hist"][0]]

    def phi(self) -> list[float]:
        if self.pid:
            return []
        phi = self.controller.get_phi()
        if self.multi_loop:
            return [value for layer in phi for row in layer for value in row]
        return list(phi)

    def track(self, mv: Sequence[float], pv: Sequence[float] | None = None) -> None:
        """Makes ``mv`` the last input the controller gave (single loop; multi-loop controllers
        expose no history). With ``pv``, also makes the whole history flat at (``pv``, ``mv``), so
        the next step sees no increments: the bumpless start."""
        if self.multi_loop:
            return
        if self.pid:
            self.controller.track(mv[0], None if pv is None else pv[0])
            return
        state = self.controller.__getstate__()
        u, y = mv[0], None if pv is None else pv[0]
        if "u_prev" in state:  # the compact form
            state["u_prev"] = u
            state["u_prev2"] = u if y is not None else state["u_prev2"]
        else:
            history = state["u_hist"]
            state["u_hist"] = [u] * len(history) if y is not None else [u, *history[1:]]
        if y is not None:
            if "y_hist" in state:
                state["y_hist"] = [y] * len(state["y_hist"])
            else:
                state["y_prev"] = y
        self.controller.__setstate__(state)
        self._restore_reset_phi()

    def _restore_reset_phi(self) -> None:
        assert self.reset_phi is not None
        self._set_reset(self.reset_phi)

    def _set_reset(self, phi: list[float]) -> None:
        if isinstance(self.controller, ovik.CFDLController):
            self.controller.set_initial_phi(phi[0])
        else:
            self.controller.set_initial_phi(phi)
