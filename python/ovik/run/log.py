"""The run's CSV log: one row per period, the input of ``ovik.sim.identify``.

Floats are written with ``repr``, the shortest text that reads back to the same double, so a log
replays bit for bit. Flags are 0 or 1. A row is in the file whole or not at all: a write that
fails (a full disk) takes back what it wrote of its row."""

import math
import os
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

from ovik._files import check_writable

FLAGS = ("bad", "held", "safe", "manual", "overrun", "lost", "refused")
# The column of the sample time, after the sample number.
_TIME = 1
# Bytes read from a log's end to find its last rows: many rows long.
_TAIL = 65536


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
    refused: bool = False
    jitter: float = math.nan

    def text(self) -> str:
        numbers = (*self.pv, *self.sp, *self.mv, *self.phi)
        flags = (getattr(self, flag) for flag in FLAGS)
        return ",".join([str(self.sample), repr(self.time), *map(repr, numbers), *(str(int(f)) for f in flags),
                         repr(self.jitter)]) + "\n"


class LogError(Exception):
    """The log could not be written; the message names it."""


class LogWriter:
    """Opens ``path`` for a new run (refusing to overwrite a file) or, with ``append``, to go on
    with a resumed run (its header must match). Each row is handed to the system at once, so a
    killed process loses no row that was written."""

    def __init__(self, path: Path, header: list[str], append: bool) -> None:
        self.check(path, header, append)
        self.path = path
        # Created readable by its owner only, as the checkpoint: it holds the plant's data.
        flags = os.O_WRONLY | os.O_APPEND | os.O_CREAT | (0 if append else os.O_EXCL)
        try:
            self._file = os.open(path, flags, 0o600)
        except OSError as error:
            raise ValueError(f"log: cannot open {path}: {error.strerror}") from None
        self._end = os.fstat(self._file).st_size
        if append:
            self._drop_a_cut_row()
        if self._end == 0:
            self._append(",".join(header) + "\n")

    @staticmethod
    def check(path: Path, header: list[str], append: bool) -> None:
        """Raises the ``ValueError`` that opening would, before anything runs."""
        check_writable(path, "log")
        if path.is_symlink() and not path.exists():
            raise ValueError(f"log: {path} is a symbolic link to {os.readlink(path)}, which does not exist; "
                             "name the file itself, or remove the link")
        if not path.exists():
            return
        if not append:
            raise ValueError(f"log: {path} exists; resume to append to it, or choose another file")
        with path.open(encoding="utf-8") as existing:
            if existing.readline() != ",".join(header) + "\n":
                raise ValueError(f"log: {path} has other columns than this run; use a new log file")

    @staticmethod
    def last_time(path: Path) -> float | None:
        """The ``time`` of the file's last whole row (a row a crash cut is none), ``None`` when it
        has none."""
        if not path.exists():
            return None
        with path.open("rb") as file:
            size = file.seek(0, os.SEEK_END)
            file.seek(max(0, size - _TAIL))
            tail = file.read()
        lines = tail[:tail.rfind(b"\n") + 1].decode("utf-8", "replace").splitlines()
        last = lines[-1].split(",") if len(lines) > 1 else []
        try:
            return float(last[_TIME])
        except (IndexError, ValueError):  # the header only
            return None

    def _drop_a_cut_row(self) -> None:
        """A process killed mid-row (or a power cut) can leave the last row cut; the resumed run's
        first row would join it. It is no row: it goes."""
        with self.path.open("rb") as file:
            file.seek(max(0, self._end - _TAIL))
            tail = file.read()
        if tail and not tail.endswith(b"\n"):
            self._end -= len(tail) - (tail.rfind(b"\n") + 1)
            os.ftruncate(self._file, self._end)

    def write(self, row: Row) -> None:
        self._append(row.text())

    def _append(self, text: str) -> None:
        data, written = text.encode("utf-8"), 0
        try:
            while written < len(data):
                written += os.write(self._file, data[written:])
        except OSError as error:
            try:
                os.ftruncate(self._file, self._end)
            except OSError:
                pass  # nothing more can be done: the next reader meets the part row
            raise LogError(f"log: cannot write {self.path} ({error.strerror})") from None
        self._end += written

    def close(self) -> None:
        """Flushes the file to disk and closes it."""
        try:
            os.fsync(self._file)
        except OSError as error:
            raise LogError(f"log: cannot flush {self.path} to disk ({error.strerror})") from None
        finally:
            os.close(self._file)
