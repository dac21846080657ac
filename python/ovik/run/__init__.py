"""Running a controller on a plant: once per period read PV (and SP, mode), step the controller or
hold, write MV, log the sample; with the safeguards operators expect. Needs ``ovik[run]``."""

from ovik.run.checkpoint import Checkpoint
from ovik.run.checkpoint import load as load_checkpoint
from ovik.run.config import RunConfig
from ovik.run.loop import RunSummary, run
from ovik.run.safeguards import Safeguards
from ovik.run.transport import Points, Reading, Sample, Transport, TransportError, WriteRefused

__all__ = ["Checkpoint", "Points", "Reading", "RunConfig", "RunSummary", "Safeguards", "Sample", "Transport",
           "TransportError", "WriteRefused", "load_checkpoint", "run"]
