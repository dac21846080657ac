"""Polynomial NARX models as plants: each output's next value is a sum of terms, each term a
coefficient times a product of past outputs and inputs.

y_i(k+1) = Σ_t θ_t · Π_f s_f(k + 1 − lag_f), where each factor s_f is an output y_j or an input u_j
and lag_f ≥ 1, so the output never depends on the input applied at the same sample (the loop
measures before it acts). Every term is evaluated as θ, then times each factor in order, and the
terms are added in order from 0.0: one fixed order of operations.
"""

from collections.abc import Sequence
from dataclasses import dataclass
from typing import ClassVar

import numpy as np
from numpy.typing import NDArray

__all__ = ["NarxModel", "NarxPlant", "Term"]

Factor = tuple[str, int, int]  # ("y" or "u", channel, lag ≥ 1)
Rows = Sequence[Sequence[float]] | NDArray[np.float64]  # samples oldest first, one column per signal


@dataclass(frozen=True)
class Term:
    coefficient: float
    factors: tuple[Factor, ...]

    def text(self, loops: int) -> str:
        names = [_signal_name(kind, channel, lag, loops) for kind, channel, lag in self.factors]
        return " · ".join([f"{self.coefficient:+.6g}", *names]) if names else f"{self.coefficient:+.6g}"


def _signal_name(kind: str, channel: int, lag: int, loops: int) -> str:
    name = f"{kind}{channel + 1}" if loops > 1 else kind
    return f"{name}(k−{lag - 1})" if lag > 1 else f"{name}(k)"


@dataclass(frozen=True)
class NarxModel:
    """A plant factory: ``model()`` is a fresh :class:`NarxPlant` whose past outputs and inputs
    are ``initial_y`` and ``initial_u`` (rows oldest first, one column per loop)."""

    terms: tuple[tuple[Term, ...], ...]
    """The terms of each output's equation."""
    initial_y: tuple[tuple[float, ...], ...]
    initial_u: tuple[tuple[float, ...], ...]

    same_fresh_plants: ClassVar[bool] = True
    """Every call makes the same fresh plant: a search may make its C++ twin once and keep it."""

    @property
    def loops(self) -> int:
        return len(self.terms)

    @property
    def output_lags(self) -> int:
        return _largest_lag(self.terms, "y")

    @property
    def input_lags(self) -> int:
        return _largest_lag(self.terms, "u")

    def __call__(self) -> "NarxPlant":
        return NarxPlant(self)

    def equations(self) -> list[str]:
        """Each output's equation in readable form, e.g. ``y(k+1) = +0.9 · y(k) +0.1 · u(k−2)``."""
        lines = []
        for channel, terms in enumerate(self.terms):
            name = f"y{channel + 1 if self.loops > 1 else ''}(k+1)"
            lines.append(f"{name} = " + " ".join(term.text(self.loops) for term in terms) if terms else f"{name} = 0")
        return lines

    def free_run(self, u: NDArray[np.float64], past_y: Rows, past_u: Rows) -> NDArray[np.float64]:
        """y(k+1) for each input row u(k) (shape (n, loops)), the model fed only the inputs from the
        pasts given (rows oldest first, the last of ``past_y`` being y(k) before the first input).
        Not finite once it diverges."""
        plant = NarxPlant(self, past_y, past_u)
        outputs = np.empty((len(u), self.loops))
        for k, row in enumerate(u.tolist()):
            plant.step(row if len(row) > 1 else row[0])
            outputs[k] = plant.outputs()
        return outputs


def _largest_lag(terms: tuple[tuple[Term, ...], ...], kind: str) -> int:
    return max((lag for equation in terms for term in equation for k, _, lag in term.factors if k == kind), default=0)


class NarxPlant:
    """One run of a :class:`NarxModel`: ``output()`` is y(k) (a float, or a list for several loops),
    ``step(u)`` applies u(k) and computes y(k+1)."""

    def __init__(self, model: NarxModel, past_y: Rows | None = None, past_u: Rows | None = None) -> None:
        self.loops = model.loops
        past_y = model.initial_y if past_y is None else past_y
        past_u = model.initial_u if past_u is None else past_u
        # As many inputs as loops, but while the structure search fits one output's equation alone.
        self.inputs = len(past_u[-1]) if len(past_u) else self.loops
        depth_y, depth_u = max(model.output_lags, 1), max(model.input_lags, 1)
        # Newest first, flat: y(k) of every loop, then y(k−1) of every loop, ...; likewise u(k−1), u(k−2), ...
        self.y_past = _flat_newest_first(past_y, depth_y, self.loops)
        self.u_past = _flat_newest_first(past_u, depth_u, self.inputs)
        width_y = len(self.y_past)
        # A factor's place in y_past + u_past once u(k) is prepended to u_past.
        self.equations = [[(term.coefficient, tuple((lag - 1) * self.loops + channel if kind == "y"
                                                    else width_y + (lag - 1) * self.inputs + channel
                                                    for kind, channel, lag in term.factors))
                           for term in terms] for terms in model.terms]

    def outputs(self) -> list[float]:
        return self.y_past[:self.loops]

    def output(self) -> float | list[float]:
        return self.y_past[0] if self.loops == 1 else self.y_past[:self.loops]

    def step(self, u: float | Sequence[float]) -> None:
        inputs = [float(u)] if self.inputs == 1 else [float(v) for v in u]  # type: ignore[arg-type, union-attr]
        self.u_past = inputs + self.u_past[:-self.inputs]
        values = self.y_past + self.u_past
        following = []
        for terms in self.equations:
            total = 0.0
            for coefficient, places in terms:
                term = coefficient
                for place in places:
                    term = term * values[place]
                total = total + term
            following.append(total)
        self.y_past = following + self.y_past[:-self.loops]


def _flat_newest_first(rows: Rows, depth: int, loops: int) -> list[float]:
    """The last ``depth`` rows (oldest first), newest first and flat; zeros where rows are missing."""
    kept = [list(map(float, row)) for row in rows][-depth:]
    kept = [[0.0] * loops] * (depth - len(kept)) + kept
    return [value for row in reversed(kept) for value in row]
