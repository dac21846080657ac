"""The run's CSV log: one row per period, the input of ``ovik.sim.identify``.

Floats are written with ``repr``, the shortest text that reads back to the same double, so a log
replays bit for bit. Flags are 0 or 1."""

import math
import os
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import TextIO

from ovik._files import check_writable

FLAGS = ("bad", "held", "safe", "manual", "overrun", "lost")


def columns(dim: int, phi_size: int) -> list[str]:
    """``pv``, ``sp``, ``mv`` for one loop; ``pv0``, ``pv1``, ... for several."""
    def named(name: str) -> list[str]:
        return [name] if dim == 1 else [f"{name}{i}" for i in range(dim)]

    return ["sample", "time", *named("pv"), *named("sp"), *named("mv"),
            *(f"phi{i}" for i in range(phi_size)), *FLAGS, "jitter"]


@dataclass
class Row:
    sample: int
    time: float
    pv: Sequence[float]
    sp: Sequence[float]
    mv: Sequence[float]
    phi: Sequence[float]
    bad: bool = False
    held: bool = False
    safe: bool = False
    manual: bool = False
    overrun: bool = False
    lost: bool = False
    jitter: float = math.nan

    def text(self) -> str:
        numbers = (*self.pv, *self.sp, *self.mv, *self.phi)
        flags = (self.bad, self.held, self.safe, self.manual, self.overrun, self.lost)
        return ",".join([str(self.sample), repr(self.time), *map(repr, numbers), *(str(int(f)) for f in flags),
                         repr(self.jitter)]) + "\n"


class LogWriter:
    """Opens ``path`` for a new run (refusing to overwrite a file) or, with ``append``, to go on
    with a resumed run (its header must match). Each row is handed to the system at once, so a
    killed process loses no row that was written."""

    def __init__(self, path: Path, header: list[str], append: bool) -> None:
        self.check(path, header, append)
        # Created readable by its owner only, as the checkpoint: it holds the plant's data.
        flags = os.O_WRONLY | os.O_APPEND | os.O_CREAT | (0 if append else os.O_EXCL)
        self._file: TextIO = open(os.open(path, flags, 0o600), "a", encoding="utf-8")
        if self._file.tell() == 0:
            self._file.write(",".join(header) + "\n")
        self._file.flush()

    @staticmethod
    def check(path: Path, header: list[str], append: bool) -> None:
        """Raises the ``ValueError`` that opening would, before anything runs."""
        check_writable(path, "log")
        if not path.exists():
            return
        if not append:
            raise ValueError(f"log: {path} exists; resume to append to it, or choose another file")
        with path.open(encoding="utf-8") as existing:
            if existing.readline() != ",".join(header) + "\n":
                raise ValueError(f"log: {path} has other columns than this run; use a new log file")

    def write(self, row: Row) -> None:
        self._file.write(row.text())
        self._file.flush()

    def close(self) -> None:
        self._file.flush()
        os.fsync(self._file.fileno())
        self._file.close()
