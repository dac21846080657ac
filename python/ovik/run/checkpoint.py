"""Checkpoints: the running controller pickled with what the loop needs to go on, written
atomically (a temporary file in the same folder, flushed to disk, then renamed over the old one),
so a crash leaves either the previous checkpoint or the new one, never half of one."""

import os
import pickle
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Any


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
    folder = path.parent
    handle, temporary = tempfile.mkstemp(prefix=f".{path.name}.", dir=folder)
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
    directory = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(directory)
    finally:
        os.close(directory)


def load(path: Path) -> Checkpoint:
    """Loads a checkpoint this package wrote. Like any pickle it can run code: load only your own."""
    try:
        with path.open("rb") as file:
            checkpoint = pickle.load(file)
    except OSError as error:
        raise ValueError(f"checkpoint: cannot read {path}: {error.strerror}") from None
    except Exception as error:  # a truncated or foreign file: pickle raises many kinds
        raise ValueError(f"checkpoint: {path} is not a checkpoint ({type(error).__name__})") from None
    if not isinstance(checkpoint, Checkpoint):
        raise ValueError(f"checkpoint: {path} is not a checkpoint")
    return checkpoint
