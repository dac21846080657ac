"""From logged plant data to plant models the tuner can run: polynomial NARX models whose terms
sysidentpy's FROLS (forward regression with orthogonal least squares) selects, judged by free-run
simulation on data they were not fitted on.

One model is not enough to tune against: a controller tuned hard on it can be worse on the real
plant than the defaults. ``identify`` therefore fits an ensemble, the same structure search on
overlapping windows of the log, and returns it whole: ``tune(..., model.ensemble,
aggregate="worst")`` tunes for the worst of them.
"""

import math
import warnings
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any, ClassVar

import numpy as np

from ovik.sim.identification.checks import check_magnitude, checked_data, checked_orders
from ovik.sim.identification.window import MOST_SAMPLES, informative_window
from ovik.sim.interfaces import FloatArray
from ovik.sim.plants.narx import NarxModel, Term
from ovik.sim.status_line import StatusLine
from ovik.sim.warning_categories import PoorFitWarning

__all__ = ["POOR_FIT", "IdentifiedModel", "Member", "identify"]

if TYPE_CHECKING:
    from matplotlib.figure import Figure

# Share of the log each ensemble member is fitted on; the rest judges it.
TRAINING_SHARE = 0.7
# A dead time is the first input lag whose term carries at least this share of the input's effect.
DEAD_TIME_SHARE = 0.1
# A more complex structure must beat a simpler one's free-run fit by this many points to be chosen.
FIT_POINTS_PER_DEGREE = 0.5
MOST_INFORMATION_VALUES = 15
# A nominal model whose free run misses more than 30 % of the held-out output's variation (fit
# below this) is warned of: a step test that spanned a reactor's ignition gave 47 %, and the
# controllers tuned on it had 3–6 times a PID's IAE on the plant.
POOR_FIT = 70.0


@dataclass(frozen=True)
class Member:
    """One fitted model and how well it simulates the part of the log it was not fitted on."""

    model: NarxModel
    trained: tuple[int, int]
    """Samples [start, stop) the model was fitted on."""
    judged: tuple[int, int]
    fit: tuple[float, ...]
    """Per loop: 100 · (1 − ‖y − ŷ‖ / ‖y − mean y‖) of the free run over ``judged``; 100 is perfect."""


@dataclass(frozen=True, eq=False)
class IdentifiedModel:
    """What :func:`identify` found. Calling it makes a fresh plant of the nominal model, so it is a
    plant factory for ``simulate`` and ``tune``; :attr:`ensemble` is the list of all members'
    factories for robust tuning."""

    members: tuple[Member, ...]
    """The nominal model first: fitted on the first 70 % of the log, judged on the rest."""
    u: FloatArray
    y: FloatArray
    """The samples the models were fitted and judged on."""
    window: tuple[int, int, int] | None = None
    """Of a log longer than ``most_samples``: the samples [start, stop) kept of its n, as (start,
    stop, n); None when identify used the whole log."""

    same_fresh_plants: ClassVar[bool] = True
    """Every call makes the same fresh plant, the nominal model's."""

    @property
    def nominal(self) -> NarxModel:
        return self.members[0].model

    @property
    def ensemble(self) -> list[NarxModel]:
        return [member.model for member in self.members]

    @property
    def loops(self) -> int:
        return self.nominal.loops

    @property
    def fit(self) -> float:
        """The nominal model's free-run fit on the held-out end of the log, worst loop, in percent."""
        return min(self.members[0].fit)

    @property
    def input_range(self) -> tuple[float, float]:
        """The smallest and largest input in the log: where the models are known to hold."""
        return float(self.u.min()), float(self.u.max())

    @property
    def gain_sign(self) -> int:
        """The sign of the nominal model's steady-state gain (each loop's own input to its own output)."""
        low, high = np.quantile(self.u, [0.25, 0.75], axis=0)
        signs = []
        for loop in range(self.loops):
            lower, upper = low.copy(), low.copy()
            upper[loop] = high[loop]
            settle = [self._settled(lower)[loop], self._settled(upper)[loop]]
            signs.append(1 if settle[1] >= settle[0] else -1)
        return signs[0] if len(set(signs)) == 1 else 1

    def _settled(self, level: FloatArray) -> FloatArray:
        u = np.tile(level, (len(self.u), 1))
        settled: FloatArray = self.nominal.free_run(u, self.nominal.initial_y, self.nominal.initial_u)[-1]
        return settled

    def __call__(self) -> Any:
        return self.nominal()

    def structure(self) -> str:
        """The nominal model's equations, one line per output."""
        return "\n".join(self.nominal.equations())

    def summary(self) -> str:
        first = self.members[0]
        kept = ("" if self.window is None else f" (log samples {self.window[0]}–{self.window[1] - 1} of "
                f"{self.window[2]}, where the input moves most)")
        lines = [f"polynomial NARX, {self.loops} loop(s), from {len(self.u)} samples{kept}; free-run fit on samples "
                 f"{first.judged[0]}–{first.judged[1] - 1} (not fitted on): "
                 + ", ".join(f"{value:.1f} %" for value in first.fit),
                 *self.nominal.equations(),
                 f"ensemble of {len(self.members)} (fitted on overlapping windows), held-out fits: "
                 + ", ".join(f"{min(member.fit):.1f} %" for member in self.members)]
        return "\n".join(lines)

    def simulated(self, member: int = 0) -> tuple[range, FloatArray]:
        """The samples a member is judged on and its free-run outputs there."""
        start, stop = self.members[member].judged
        return range(start + 1, stop), _free_run(self.members[member].model, self.u, self.y, start, stop)

    def plot(self, title: str = "", *, path: str | Path | None = None) -> "Figure":
        """Measured against simulated output on the held-out samples, and the residuals. With
        ``path`` the figure is also saved, in the format its suffix names."""
        from ovik.sim.identification.figure import draw_fit

        return draw_fit(self, title, None if path is None else Path(path))


def identify(u: Any, y: Any, *, degree: int = 3, output_lags: int = 3, input_lags: int = 3, max_dead_time: int = 20,
             ensemble: int = 5, most_samples: int = MOST_SAMPLES, progress: bool | None = None) -> IdentifiedModel:
    """Fits polynomial NARX models of the plant that logged ``u`` and ``y``.

    Each output gets its own equation in its own past and every input's, from a dead time found in
    the log. FROLS selects the terms; the structure (degree, output lags) that simulates the
    held-out end of the log best wins, a simpler one unless a more complex one is clearly better.

    Parameters
    ----------
    u, y : array
        The logged inputs and outputs, shape ``(n,)``, or ``(n, dim)`` for a square multi-loop
        plant, with ``y[k]`` measured before ``u[k]`` was applied.
    degree : int
        The most factors in a product term.
    output_lags : int
        The past outputs an equation may use, in samples.
    input_lags : int
        The past inputs an equation may use, in samples from the dead time on.
    max_dead_time : int
        The longest dead time looked for, in samples.
    ensemble : int
        How many models are fitted, on overlapping windows of 70 % of the log; one whose free
        run diverges on the rest is left out. Each starts at rest at the log's first output. At
        most 100, and no more than the windows the log has.
    most_samples : int
        Of a longer log, the ``most_samples`` consecutive samples in which the input moves most
        are fitted and judged (``window`` and ``summary()`` say which): the fits' time and memory
        grow with the samples, the models need far fewer, and a window keeps the sample time.
    progress : bool or None
        A status line on stderr while it works, once it has taken a second: True always, False
        never, None when stderr is a terminal.

    Returns
    -------
    IdentifiedModel
        The ensemble, its nominal model first: a plant factory for ``simulate`` and ``tune``.

    Raises
    ------
    TypeError, ValueError
        For data that cannot tell anything about the plant, named in the message: NaN or inf,
        values so large that the fits' sums of squares would overflow, inputs that never move,
        too few samples for the orders, mismatched shapes; ValueError also when the nominal model
        diverges on the data it is judged on.

    Warns
    -----
    PoorFitWarning
        When the nominal model's held-out fit is below
        :data:`~ovik.sim.identification.identify.POOR_FIT` (70 %).

    Examples
    --------
    >>> from ovik.sim import identify, step_test
    >>> from ovik.sim.plants import FirstOrderDeadTime
    >>> u, y = step_test(FirstOrderDeadTime, 600, -1.0, 1.0, seed=0)
    >>> model = identify(u, y)
    >>> print(model.structure())
    y(k+1) = +0.904837 · y(k) +0.0951626 · u(k−3)
    >>> model.fit > 99
    True
    """
    u2, y2 = checked_data(u, y)
    if isinstance(most_samples, bool) or not isinstance(most_samples, int) or most_samples < 1:
        raise ValueError(f"most_samples must be a positive int, got {most_samples!r}")
    kept = None
    if len(u2) > most_samples:
        start, stop = informative_window(u2, most_samples)
        kept = (start, stop, len(u2))
        u2, y2 = u2[start:stop], y2[start:stop]
    degree, output_lags, input_lags, max_dead_time, ensemble = checked_orders(
        len(u2), u2.shape[1], degree, output_lags, input_lags, max_dead_time, ensemble, TRAINING_SHARE)
    check_magnitude(u2, y2, degree)
    n = len(u2)
    training = int(n * TRAINING_SHARE)
    from threadpoolctl import threadpool_limits  # type: ignore[import-untyped]

    # The regressions are small: a multi-threaded BLAS only adds its threads' start-up, several times
    # the fits' own cost on a busy machine (measured: 4.5 s against 0.8 s for a first-order plant).
    status = StatusLine(progress)

    def show(stage: str) -> None:
        status.show(lambda elapsed: f"identify: {stage}, {elapsed:.0f} s")

    with warnings.catch_warnings(), threadpool_limits(1, "blas"), status:
        warnings.simplefilter("ignore")  # sysidentpy warns about its own numerics on every fit
        starts = [round(m * (n - training) / (ensemble - 1)) for m in range(ensemble)] if ensemble > 1 else [0]
        windows = [(start, start + training) for start in starts]
        structures = []  # per output: input lags, degree, output lags, the nominal model's terms
        for loop in range(u2.shape[1]):
            show(f"the dead times and structure of output {loop + 1} of {u2.shape[1]}")
            dead_times = _dead_times(u2[:training], y2[:training, loop], output_lags, max_dead_time)
            input_window = [list(range(d, d + input_lags)) for d in dead_times]
            structures.append((input_window, *_best_structure(u2, y2[:, loop], input_window, degree, output_lags,
                                                              training)))
        depth = max(max(ylag, max(map(max, window))) for window, _, ylag, _ in structures)
        members = []
        for index, (start, stop) in enumerate(windows):
            show(f"ensemble member {index + 1} of {len(windows)}")
            # The nominal model as the structure search fitted it; the others with as many terms.
            terms = tuple(_of_output(nominal, loop) if start == 0 else
                          _fit(u2[start:stop], y2[start:stop, loop], window, chosen_degree, ylag, loop, len(nominal))
                          for loop, (window, chosen_degree, ylag, nominal) in enumerate(structures))
            model = NarxModel(terms, (), ())
            judged = _held_out(start, stop, n, depth)
            simulated = _free_run(model, u2, y2, *judged)
            fit = tuple(_fit_percent(y2[judged[0] + 1:judged[1], loop], simulated[:, loop])
                        for loop in range(model.loops))
            if all(math.isfinite(value) for value in fit):
                members.append(Member(_at_rest(model, y2[0], u2, depth), (start, stop), judged, fit))
    if not members or members[0].trained != (0, training):
        raise ValueError("identify: the model fitted on the first 70 % of the data diverges when simulated; "
                         "the data may not excite the plant enough, or lower orders may serve")
    identified = IdentifiedModel(tuple(members), u2, y2, kept)
    if identified.fit < POOR_FIT:
        warnings.warn(f"identify: the nominal model's free-run fit on the held-out samples is {identified.fit:.1f} %, "
                      f"below {POOR_FIT:g} %: a controller tuned on it may not suit the plant; look at model.plot(), "
                      f"and log a test that moves the input more, or one per operating region", PoorFitWarning,
                      stacklevel=2)
    return identified


def _at_rest(model: NarxModel, y0: FloatArray, u: FloatArray, depth: int) -> NarxModel:
    """The model starting at rest at the log's first output ``y0``: every past output y0, every past
    input the one (within the logged range) that holds it there, as a plant logged from rest was."""
    from scipy.optimize import least_squares  # type: ignore[import-untyped]

    low, high = u.min(axis=0), u.max(axis=0)
    settle = len(u) // 4

    def offset(level: FloatArray) -> FloatArray:
        held = model.free_run(np.tile(level, (settle, 1)), np.tile(y0, (depth, 1)), np.tile(level, (depth, 1)))
        # A level at which the model runs away is far from holding y0, and least_squares needs a number.
        gap: FloatArray = np.nan_to_num(held[-1] - y0, nan=1e6, posinf=1e6, neginf=-1e6)
        return gap

    level = least_squares(offset, np.clip(np.median(u, axis=0), low, high), bounds=(low, high)).x
    return NarxModel(model.terms, ((*y0.tolist(),),) * (depth + 1), ((*level.tolist(),),) * depth)


def _held_out(start: int, stop: int, n: int, depth: int) -> tuple[int, int]:
    """The longer stretch of the log outside [start, stop), leaving room for the model's past."""
    before, after = (depth, start), (stop, n)
    return after if after[1] - after[0] >= before[1] - before[0] else before


def _free_run(model: NarxModel, u: FloatArray, y: FloatArray, start: int, stop: int) -> FloatArray:
    """Simulated y[start+1 .. stop−1] from the measured past up to y[start] and u[start−1]."""
    depth_y, depth_u = max(model.output_lags, 1), max(model.input_lags, 1)
    return model.free_run(u[start:stop - 1], y[start - depth_y + 1:start + 1], u[max(start - depth_u, 0):start])


def _fit_percent(measured: FloatArray, simulated: FloatArray) -> float:
    if not np.all(np.isfinite(simulated)):
        return -math.inf
    spread = float(np.linalg.norm(measured - measured.mean()))
    return 100.0 * (1.0 - float(np.linalg.norm(measured - simulated)) / spread) if spread > 0 else -math.inf


def _frols(ylag: int, xlag: list[list[int]], degree: int, n_terms: int | None) -> Any:
    """FROLS over the candidate terms; it picks ``n_terms`` of them, or as many as the Bayesian
    information criterion favours when None."""
    from sysidentpy.basis_function import Polynomial  # type: ignore[import-untyped]
    from sysidentpy.model_structure_selection import FROLS  # type: ignore[import-untyped]
    from sysidentpy.parameter_estimation import LeastSquares  # type: ignore[import-untyped]

    regressors = 1 + ylag + sum(len(lags) for lags in xlag)
    candidates = math.comb(regressors + degree - 1, degree)
    return FROLS(ylag=ylag, xlag=xlag if len(xlag) > 1 else xlag[0], basis_function=Polynomial(degree=degree),
                 estimator=LeastSquares(), order_selection=n_terms is None, info_criteria="bic",
                 n_info_values=min(MOST_INFORMATION_VALUES, candidates),
                 n_terms=None if n_terms is None else min(n_terms, candidates))


def _fit(u: FloatArray, y: FloatArray, xlag: list[list[int]], degree: int, ylag: int, loop: int,
         n_terms: int | None = None) -> tuple[Term, ...]:
    """The terms FROLS selects for output ``loop``."""
    fitted = _frols(ylag, xlag, degree, n_terms)
    fitted.fit(X=u, y=y[:, None])
    terms = []
    for codes, coefficient in zip(fitted.final_model.tolist(), fitted.theta.ravel().tolist()):
        factors = tuple(("y", loop, code % 1000) if code // 1000 == 1 else ("u", code // 1000 - 2, code % 1000)
                        for code in codes if code)
        terms.append(Term(float(coefficient), factors))
    return tuple(terms)


def _of_output(terms: tuple[Term, ...], loop: int) -> tuple[Term, ...]:
    """Terms of output 0's equation renumbered as output ``loop``'s."""
    return tuple(Term(term.coefficient, tuple(("y", loop, lag) if kind == "y" else (kind, channel, lag)
                                              for kind, channel, lag in term.factors)) for term in terms)


def _dead_times(u: FloatArray, y: FloatArray, output_lags: int, max_dead_time: int) -> list[int]:
    """Per input, the first lag of a linear model's input terms that carries a real share of its effect."""
    window = [list(range(1, max_dead_time + 2)) for _ in range(u.shape[1])]
    # The strongest few terms by their share of the output's variance: past outputs and the main input lags.
    terms = _fit(u, y, window, 1, output_lags, 0, n_terms=output_lags + 3 * u.shape[1])
    spread = u.std(axis=0)
    dead_times = []
    for channel in range(u.shape[1]):
        effects = {factors[0][2]: abs(term.coefficient) * spread[channel]
                   for term in terms if (factors := term.factors) and factors[0][:2] == ("u", channel)}
        largest = max(effects.values(), default=0.0)
        dead_times.append(min((lag for lag, effect in effects.items() if effect >= DEAD_TIME_SHARE * largest),
                              default=1))
    return dead_times


def _best_structure(u: FloatArray, y: FloatArray, xlag: list[list[int]], degree: int, output_lags: int,
                    training: int) -> tuple[int, int, tuple[Term, ...]]:
    """(degree, output lags, terms) of the model that, fitted on the first ``training`` samples, simulates
    the rest best: output lags searched with linear models, then each higher degree with the best of them.
    The terms' output is numbered 0 here: the search runs each output's equation alone."""
    def held_out(chosen_degree: int, ylag: int) -> tuple[float, int, int, tuple[Term, ...]]:
        terms = _fit(u[:training], y[:training], xlag, chosen_degree, ylag, 0)
        simulated = _free_run(NarxModel((terms,), (), ()), u, y[:, None], training, len(y))
        return _fit_percent(y[training + 1:], simulated[:, 0]), chosen_degree, ylag, terms

    best = max((held_out(1, ylag) for ylag in range(1, output_lags + 1)), key=lambda found: (found[0], -found[2]))
    for chosen_degree in range(2, degree + 1):
        found = held_out(chosen_degree, best[2])
        if found[0] > best[0] + FIT_POINTS_PER_DEGREE:
            best = found
    return best[1:]
