"""The part of a long log that identify fits: its costs grow with the samples it fits on (2
million rows took 4.5 minutes and 4.2 GB), its models need far fewer, and a window keeps the
sample time, which decimation would change under the controller."""

import numpy as np

from ovik.sim.interfaces import FloatArray

__all__ = ["MOST_SAMPLES", "informative_window"]

# identify fits at most this many consecutive samples: about 5 s on a step test (bench/trust_bench.py),
# with as good a held-out fit as the whole of a 2 million row log.
MOST_SAMPLES = 50_000


def informative_window(u: FloatArray, length: int) -> tuple[int, int]:
    """The ``length`` consecutive samples [start, stop) in which the inputs move most (the largest
    variance, summed over the inputs): they tell most about the plant; the latest of equals."""
    centred = u - u.mean(axis=0)
    sums = np.vstack([np.zeros((1, u.shape[1])), np.cumsum(centred, axis=0)])
    squares = np.vstack([np.zeros((1, u.shape[1])), np.cumsum(centred * centred, axis=0)])
    window_sums = sums[length:] - sums[:-length]
    variance = ((squares[length:] - squares[:-length]) - window_sums * window_sums / length).sum(axis=1)
    start = len(variance) - 1 - int(np.argmax(variance[::-1]))
    return start, start + length
