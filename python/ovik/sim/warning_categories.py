"""The warnings ``ovik.sim`` gives when a result it returns may not be what it seems. Each is a
category of its own, so that a user can turn one into an error or silence it::

    import warnings
    from ovik.sim import EstimatorFrozenWarning
    warnings.simplefilter("error", EstimatorFrozenWarning)

The guides say what each one means and what to do about it.
"""

__all__ = ["EstimatorFrozenWarning", "PoorFitWarning", "SimWarning"]


class SimWarning(UserWarning):
    """A result of ``ovik.sim`` that may not be what it seems: every category below derives from it."""


class EstimatorFrozenWarning(SimWarning):
    """``tune`` chose ``eta`` at its lower bound or ``mu`` at its upper one: the estimator hardly
    learns, and the tuned controller is a fixed linear controller, with no adaptation."""


class PoorFitWarning(SimWarning):
    """``identify``'s nominal model simulates the held-out end of the log worse than
    :data:`~ovik.sim.identification.identify.POOR_FIT` percent: a controller tuned on it may not suit the plant."""
