"""Differential evolution (best/1/bin, dithered, deferred updating) in a box, driven by its caller.

The caller scores a whole generation of trials at once, and learns each trial's parent score
first: a trial only replaces its parent by scoring at most the parent's score, so a trial that
passes it can stop early.
"""

from collections.abc import Callable

import numpy as np
from numpy.typing import NDArray

__all__ = ["evolve"]

# The mutation factor is drawn from this range once per generation (dither), as is usual.
MUTATION = (0.5, 1.0)
RECOMBINATION = 0.7

Scores = Callable[[NDArray[np.float64], NDArray[np.float64]], NDArray[np.float64]]
"""(trials, the parents' scores) -> the trials' scores."""


def evolve(population: NDArray[np.float64], scores: NDArray[np.float64], score_trials: Scores,
           low: NDArray[np.float64], high: NDArray[np.float64], rng: np.random.Generator,
           tolerance: float) -> None:
    """Evolves ``population`` (one member per row, ``scores`` theirs) in place until the spread of
    the scores is at most ``tolerance`` times their mean. Trials are projected onto the box
    [low, high], so an optimum on a bound is reached. ``score_trials`` ends the evolution early by
    raising; the arrays then hold the last generation."""
    size, width = population.shape
    others = np.array([[j for j in range(size) if j != i] for i in range(size)])
    while not _converged(scores, tolerance):
        factor = rng.uniform(*MUTATION)
        best = population[int(np.argmin(scores))]
        pairs = np.array([rng.choice(row, 2, replace=False) for row in others])
        mutants = best + factor * (population[pairs[:, 0]] - population[pairs[:, 1]])
        crossed = rng.random((size, width)) < RECOMBINATION
        crossed[np.arange(size), rng.integers(width, size=size)] = True  # at least one coordinate changes
        trials = np.clip(np.where(crossed, mutants, population), low, high)
        trial_scores = score_trials(trials, scores)
        better = trial_scores <= scores
        population[better], scores[better] = trials[better], trial_scores[better]


def _converged(scores: NDArray[np.float64], tolerance: float) -> bool:
    if not np.isfinite(scores).all():
        return False
    with np.errstate(over="ignore"):  # the spread of huge scores of bad members overflows harmlessly
        return bool(np.std(scores) <= tolerance * abs(np.mean(scores)))
