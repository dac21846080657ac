"""Checkpoints: the running controller pickled with what the loop needs to go on, written
atomically (a temporary file in the same folder, flushed to disk, then renamed over the old one),
so a crash leaves either the previous checkpoint or the new one, never half of one."""

import math
import pickle
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from ovik._files import replacing
from ovik.run.controller import SINGLE_LOOP


@dataclass(frozen=True)
class Checkpoint:
    """``sample`` is the next sample's index; ``mv`` the last MV written."""

    controller: Any
    reset_phi: list[float] | None
    sample: int
    mv: tuple[float, ...]


def dumps(checkpoint: Checkpoint) -> bytes:
    return pickle.dumps(checkpoint, protocol=pickle.HIGHEST_PROTOCOL)


def write_atomically(path: Path, data: bytes) -> None:
    # Readable by its owner only: a checkpoint is a pickle that the next run will load.
    with replacing(path, durable=True, mode=0o600) as temporary:
        temporary.write_bytes(data)


def load(path: Path) -> Checkpoint:
    """Loads a checkpoint this package wrote. Like any pickle it can run code: load only your own."""
    try:
        with path.open("rb") as file:
            checkpoint = pickle.load(file)
    except OSError as error:
        raise ValueError(f"checkpoint: cannot read {path}: {error.strerror}") from None
    except Exception as error:  # a truncated or foreign file: pickle raises many kinds
        # A ValueError's words say what is wrong: a controller's constructor, which unpickling
        # calls, names the parameter it refuses.
        told = f"{type(error).__name__}: {error}" if isinstance(error, ValueError) else type(error).__name__
        raise ValueError(f"checkpoint: {path} is not a checkpoint ({told})") from None
    if not isinstance(checkpoint, Checkpoint) or not isinstance(checkpoint.controller, SINGLE_LOOP):
        raise ValueError(f"checkpoint: {path} is not a checkpoint")
    # Unpickling takes the stored state unchecked: the constructor checks the parameters, and no
    # number of a controller the loop goes on with may be NaN or infinite.
    controller = checkpoint.controller
    try:
        type(controller)(*controller.__getnewargs__())
    except ValueError as error:
        raise ValueError(f"checkpoint: {path} holds parameters its controller's constructor refuses ({error})") from None
    values = controller.__getstate__() | {"reset_phi": checkpoint.reset_phi, "mv": checkpoint.mv}
    for name, value in values.items():
        if any(isinstance(number, float) and not math.isfinite(number)
               for number in (value if isinstance(value, (list, tuple)) else (value,))):
            raise ValueError(f"checkpoint: {path} holds {name} = {value!r}, which is not finite")
    return checkpoint
