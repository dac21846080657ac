"""Reading a logged loop (a CSV file with a header row; commas, or semicolons and decimal commas,
or tabs) into the ``u`` and ``y`` arrays that ``identify`` takes: any columns by name, e.g. the
loop runner's ``time,pv,sp,mv,...``."""

import csv
import io
import math
from collections.abc import Sequence
from pathlib import Path

import numpy as np
from numpy.typing import NDArray

__all__ = ["FLAG_COLUMNS", "read_log"]

# The loop runner's per-sample flags (0 or 1): the sample was bad, held, in the safe state, in
# manual, overran its period, or its connection was lost (MV may not have reached the plant). A
# flagged sample does not show the plant answering the logged input.
FLAG_COLUMNS = ("bad", "held", "safe", "manual", "overrun", "lost")


def read_log(path: str | Path, u: Sequence[str], y: Sequence[str], *, drop_flagged: bool = False
             ) -> tuple[NDArray[np.float64], NDArray[np.float64], str]:
    """The columns named in ``u`` and ``y`` (one each for a single loop, as many of each for
    several), as arrays of shape ``(n,)`` or ``(n, dim)``, and a note of what was read. A header
    row without commas but with semicolons or tabs separates the fields by those; with semicolons
    a comma in a number is its decimal point.

    ``drop_flagged`` keeps the longest stretch of rows in which none of the flag columns present
    (``bad``, ``held``, ``safe``, ``manual``, ``overrun``, ``lost``) is set: identification needs samples
    that follow each other, so flagged rows cannot simply be left out of the middle.

    Of rows with one number in a ``sample`` column only the last is kept: a run resumed after a
    crash numbers its samples again from its checkpoint, after rows the crashed run logged past it."""
    path = Path(path)
    if not u or not y:
        raise ValueError(f"name at least one column for {'u' if not u else 'y'}")
    try:
        # utf-8-sig: spreadsheets put a byte order mark before the first column's name.
        with path.open(newline="", encoding="utf-8-sig") as file:
            text = file.read()
    except OSError as error:
        raise ValueError(f"data: cannot read {path}: {error.strerror or error}") from None
    except UnicodeDecodeError as error:
        raise ValueError(f"data: {path} is not UTF-8 text (byte 0x{error.object[error.start]:02x} at position "
                         f"{error.start}); save the log as UTF-8") from None
    separator = _separator(text)
    rows = list(csv.reader(io.StringIO(text), delimiter=separator))
    if not rows:
        raise ValueError(f"data: {path} is empty; it needs a header row of column names")
    header = [name.strip() for name in rows[0]]
    body = [row for row in rows[1:] if any(cell.strip() for cell in row)]
    columns = {name: index for index, name in enumerate(header)}
    for argument, names in (("u", u), ("y", y)):
        for name in names:
            if name not in columns:
                raise ValueError(f"{argument}: no column {name!r} in {path}; its columns are {', '.join(header)}")
    if not body:
        raise ValueError(f"data: {path} has a header row but no data rows")
    repeated = 0
    if "sample" in columns:
        body, repeated = _later_of_each_sample(body, columns["sample"])
    flags = [name for name in FLAG_COLUMNS if name in columns] if drop_flagged else []
    table = _numbers(body, [*u, *y, *flags], columns, path, decimal_comma=separator == ";")
    note = f"{len(table)} samples from {path}"
    if repeated:
        note += (f"; left out {repeated} earlier row{'s' if repeated > 1 else ''} whose sample number comes again "
                 "(a run resumed from its checkpoint logs those samples anew)")
    if flags:
        start, stop = _longest_unflagged(table[:, len(u) + len(y):])
        if start == stop:
            raise ValueError(f"data: every row of {path} has a {'/'.join(flags)} flag set")
        note += (f"; kept data rows {start + 1}–{stop}, the longest stretch with no "
                 f"{'/'.join(flags)} flag set ({len(table) - (stop - start)} rows left out)")
        table = table[start:stop]
    u_values, y_values = table[:, :len(u)], table[:, len(u):len(u) + len(y)]
    if len(u) == 1 and len(y) == 1:
        return u_values[:, 0], y_values[:, 0], note
    return u_values, y_values, note


def _separator(text: str) -> str:
    """A comma, unless the header row has none but has semicolons or tabs: a spreadsheet set to a
    language that writes decimal commas saves its CSV with semicolons, and a copy from it has tabs."""
    header = text.partition("\n")[0]
    if "," not in header:
        for separator in (";", "\t"):
            if separator in header:
                return separator
    return ","


def _later_of_each_sample(body: list[list[str]], column: int) -> tuple[list[list[str]], int]:
    """The rows without those whose sample number a later row has, and how many those were."""
    seen: set[str] = set()
    kept = []
    for row in reversed(body):
        number = row[column].strip() if column < len(row) else ""
        if number and number in seen:
            continue
        seen.add(number)
        kept.append(row)
    return kept[::-1], len(body) - len(kept)


def _numbers(body: list[list[str]], names: list[str], columns: dict[str, int], path: Path, *,
             decimal_comma: bool) -> NDArray[np.float64]:
    """The named columns as floats; an empty cell is NaN. With ``decimal_comma`` a comma is the
    decimal point ("0,25"); a cell with a dot as well ("1.000,5": a thousands separator) is refused."""
    table = np.empty((len(body), len(names)))
    for row_index, row in enumerate(body):
        for column_index, name in enumerate(names):
            cell = row[columns[name]].strip() if columns[name] < len(row) else ""
            written = cell.replace(",", ".") if decimal_comma and "." not in cell else cell
            try:
                table[row_index, column_index] = float(written) if written else math.nan
            except ValueError:
                raise ValueError(f"data: column {name!r} of {path}, data row {row_index + 1}: {cell!r} is "
                                 f"not a number") from None
    return table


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
