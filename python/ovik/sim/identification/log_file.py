"""Reading a logged loop (a CSV file with a header row; commas, or semicolons and decimal commas,
or tabs) into the ``u`` and ``y`` arrays that ``identify`` takes: any columns by name, e.g. the
loop runner's ``sample,time,pv,sp,mv,...``."""

import array
import codecs
import csv
import itertools
import math
import stat
from collections.abc import Iterable, Sequence
from pathlib import Path

import numpy as np
from numpy.typing import NDArray

__all__ = ["DEFAULT_MAX_BYTES", "FLAG_COLUMNS", "SAMPLE_COLUMN", "read_log"]

# The loop runner's per-sample flags (0 or 1): the sample was bad, held, in the safe state, in
# manual, overran its period, its connection was lost, or the server refused its write (for the
# last two, MV may not have reached the plant). A flagged sample does not show the plant
# answering the logged input.
FLAG_COLUMNS = ("bad", "held", "safe", "manual", "overrun", "lost", "refused")

# The loop runner's sample number. A run resumed after a crash numbers its samples from its last
# checkpoint, so the log holds two rows for the samples between that checkpoint and the crash:
# the later one is the run that went on.
SAMPLE_COLUMN = "sample"

# The largest log read unless asked for more: a gibibyte of CSV is tens of millions of rows,
# years of samples at one a second.
DEFAULT_MAX_BYTES = 2**30


def read_log(path: str | Path, u: Sequence[str], y: Sequence[str], *, drop_flagged: bool = False,
             max_bytes: int = DEFAULT_MAX_BYTES) -> tuple[NDArray[np.float64], NDArray[np.float64], str]:
    """The columns named in ``u`` and ``y`` (one each for a single loop, as many of each for
    several), as arrays of shape ``(n,)`` or ``(n, dim)``, and a note of what was read. A header
    row without commas but with semicolons or tabs separates the fields by those; with semicolons
    a comma in a number is its decimal point. An empty cell is NaN (``identify`` refuses it); a
    row with fewer or more fields than the header is refused.

    With a ``sample`` column (the loop runner's), two rows with one sample number are the rows a
    resumed run wrote again after a crash: the later one is kept, and the note says how many
    earlier ones were dropped.

    ``drop_flagged`` keeps the longest stretch of rows in which none of the flag columns present
    (``bad``, ``held``, ``safe``, ``manual``, ``overrun``, ``lost``) is set: identification needs samples
    that follow each other, so flagged rows cannot simply be left out of the middle.

    Only a regular file of at most ``max_bytes`` bytes (1 GiB by default) is read: a device or a
    FIFO is refused at once. The file is read row by row and only the named columns are kept, 8
    bytes per number, so a log costs less memory than its own size on disk: 2 million rows of
    ``u``, ``y`` and ``sample``, 48 MB."""
    path = Path(path)
    if not u or not y:
        raise ValueError(f"name at least one column for {'u' if not u else 'y'}")
    if isinstance(max_bytes, bool) or not isinstance(max_bytes, int) or max_bytes < 1:
        raise ValueError(f"max_bytes must be a positive int, got {max_bytes!r}")
    _check_file(path, max_bytes)
    try:
        # utf-8-sig: spreadsheets put a byte order mark before the first column's name.
        with path.open(newline="", encoding="utf-8-sig") as file:
            header_line = file.readline()
            if not header_line:
                raise ValueError(f"data: {path} is empty; it needs a header row of column names")
            separator = _separator(header_line)
            rows = csv.reader(itertools.chain([header_line], file), delimiter=separator)
            header = [name.strip() for name in next(rows)]
            columns = {name: index for index, name in enumerate(header)}
            for argument, names in (("u", u), ("y", y)):
                for name in names:
                    if name not in columns:
                        raise ValueError(f"{argument}: no column {name!r} in {path}; its columns are "
                                         f"{', '.join(header)}")
            flags = [name for name in FLAG_COLUMNS if name in columns] if drop_flagged else []
            names = [*u, *y, *flags, *([SAMPLE_COLUMN] if SAMPLE_COLUMN in columns else [])]
            table = _numbers(rows, len(header), names, columns, path, decimal_comma=separator == ";")
    except OSError as error:
        raise ValueError(f"data: cannot read {path}: {error.strerror or error}") from None
    except UnicodeDecodeError:
        position, byte = _first_bad_byte(path)
        raise ValueError(f"data: {path} is not UTF-8 text (byte 0x{byte:02x} at position {position}); save the "
                         f"log as UTF-8") from None
    rows_read = len(table[0])
    if not rows_read:
        raise ValueError(f"data: {path} has a header row but no data rows")
    repeated = ""
    if SAMPLE_COLUMN in columns:
        kept = _last_of_each_sample(table[-1])
        if kept is not None:
            repeated = (f"; dropped {rows_read - len(kept)} earlier row(s) of sample numbers logged twice (a "
                        f"resumed run), keeping the later")
            table = [column[kept] for column in table]
    note = f"{len(table[0])} samples from {path}{repeated}"
    if flags:
        start, stop = _longest_unflagged(np.column_stack(table[len(u) + len(y):len(u) + len(y) + len(flags)]))
        if start == stop:
            raise ValueError(f"data: every row of {path} has a {'/'.join(flags)} flag set")
        note += (f"; kept data rows {start + 1}–{stop}, the longest stretch with no "
                 f"{'/'.join(flags)} flag set ({len(table[0]) - (stop - start)} rows left out)")
        table = [column[start:stop] for column in table]
    if len(u) == 1 and len(y) == 1:
        return table[0], table[1], note
    return np.column_stack(table[:len(u)]), np.column_stack(table[len(u):len(u) + len(y)]), note


def _check_file(path: Path, max_bytes: int) -> None:
    """Refuses, before opening, what would block (a FIFO), never end (a device) or not fit."""
    try:
        status = path.stat()
    except OSError as error:
        raise ValueError(f"data: cannot read {path}: {error.strerror or error}") from None
    if stat.S_ISDIR(status.st_mode):
        raise ValueError(f"data: cannot read {path}: it is a folder")
    if not stat.S_ISREG(status.st_mode):
        kind = ("a FIFO" if stat.S_ISFIFO(status.st_mode) else "a device" if stat.S_ISCHR(status.st_mode)
                or stat.S_ISBLK(status.st_mode) else "a socket" if stat.S_ISSOCK(status.st_mode) else "not a file")
        raise ValueError(f"data: {path} is not a regular file ({kind}); copy the log into a file first")
    if status.st_size > max_bytes:
        raise ValueError(f"data: {path} has {status.st_size} bytes, more than max_bytes={max_bytes}; pass a larger "
                         f"max_bytes to read it")


def _separator(header: str) -> str:
    """A comma, unless the header row has none but has semicolons or tabs: a spreadsheet set to a
    language that writes decimal commas saves its CSV with semicolons, and a copy from it has tabs."""
    if "," not in header:
        for separator in (";", "\t"):
            if separator in header:
                return separator
    return ","


def _numbers(rows: Iterable[list[str]], width: int, names: list[str], columns: dict[str, int], path: Path, *,
             decimal_comma: bool) -> list[NDArray[np.float64]]:
    """The named columns of the data rows as arrays of floats, one value per non-blank line; an
    empty cell is NaN. With ``decimal_comma`` a comma is the decimal point ("0,25"); a cell with a dot as well
    ("1.000,5": a thousands separator) is refused. Kept as arrays of doubles while reading: a
    Python float per cell would cost four times as much."""
    kept = [array.array("d") for _ in names]
    places = [columns[name] for name in names]
    row_number = 0
    for row in rows:
        if not any(cell.strip() for cell in row):
            continue
        row_number += 1
        if len(row) != width:
            raise ValueError(f"data: data row {row_number} of {path} has {len(row)} field(s), but the header has "
                             f"{width}; repair or delete that row")
        for values, place, name in zip(kept, places, names):
            cell = row[place].strip()
            written = cell.replace(",", ".") if decimal_comma and "." not in cell else cell
            try:
                values.append(float(written) if written else math.nan)
            except ValueError:
                raise ValueError(f"data: column {name!r} of {path}, data row {row_number}: {cell!r} is "
                                 f"not a number") from None
    return [np.frombuffer(values, dtype=np.float64, count=row_number) for values in kept]  # no copy


def _last_of_each_sample(samples: NDArray[np.float64]) -> NDArray[np.intp] | None:
    """The rows, in file order, whose sample number no later row repeats; None when every row's
    number is larger than the one before (no run was resumed), which costs little to tell."""
    if bool(np.all(samples[1:] > samples[:-1])):
        return None
    reversed_first = np.unique(samples[::-1], return_index=True)[1]
    return np.sort(len(samples) - 1 - reversed_first)


def _first_bad_byte(path: Path) -> tuple[int, int]:
    """The position and value of the first byte that is not UTF-8, found again from the start: a
    decoding error inside a read names its place in that read's buffer only."""
    decoder = codecs.getincrementaldecoder("utf-8")()
    offset = 0
    with path.open("rb") as file:
        while chunk := file.read(1 << 20):
            pending = len(decoder.getstate()[0])
            try:
                decoder.decode(chunk)
            except UnicodeDecodeError as error:
                return offset - pending + error.start, error.object[error.start]
            offset += len(chunk)
    cut_off: bytes = decoder.getstate()[0]  # a character cut off by the end of the file
    return offset - len(cut_off), cut_off[0] if cut_off else 0


def _longest_unflagged(flags: NDArray[np.float64]) -> tuple[int, int]:
    clear = ~np.any(flags != 0.0, axis=1)
    best, start = (0, 0), None
    for index, ok in enumerate([*clear.tolist(), False]):
        if ok and start is None:
            start = index
        elif not ok and start is not None:
            if index - start > best[1] - best[0]:
                best = (start, index)
            start = None
    return best
