"""The noise realisations a search scores each candidate on, and the fresh ones its result is
checked on. Scored on one realisation, a search partly tunes to that sequence: on an FOPDT plant
with noise σ = 0.01, the tuned IAE of 160 on its own seed was 152–584 on ten fresh ones.

Realisation 0 is the seed itself, so that a search without noise, or with one realisation, is
the one it always was; the others and the fresh seeds lie far apart from it and from each other.
"""

__all__ = ["FRESH_SEEDS", "NOISE_REALISATIONS", "fresh_seeds", "realisation_seeds"]

# Each run of a search with noise is scored on this many realisations, the same for every
# candidate, and its score is their mean: a search costs this many times the runs. Measured by
# bench/trust_bench.py (10 s budgets, the median over 10 fresh seeds / the nominal score): with
# the defaults 1.06 for one realisation, 1.02 for 3, 1.00–1.01 for 5; with gain_margin=0 and
# chatter_weight=0, 22–37 (one draw tuned to: fresh worst 2482–2733 for a nominal 23), 1.15, 1.04.
# In a fixed budget, more realisations leave fewer evaluations: 5 is the fewest that met 1.1 on both.
NOISE_REALISATIONS = 5
# A result's score is checked on this many seeds no search used.
FRESH_SEEDS = 10

SEED_STRIDE = 2**32
FIRST_FRESH = 1000


def realisation_seeds(seed: int, count: int) -> tuple[int, ...]:
    return tuple(seed + realisation * SEED_STRIDE for realisation in range(count))


def fresh_seeds(seed: int, count: int = FRESH_SEEDS) -> tuple[int, ...]:
    return tuple(seed + (FIRST_FRESH + index) * SEED_STRIDE for index in range(count))
