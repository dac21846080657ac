"""What the runner says while it runs: one line per event on stderr, with the sample number and
its time, and on a terminal a one-line status under them, redrawn a few times a second."""

import shutil
import sys
import time
from collections.abc import Sequence
from typing import TextIO

# Redrawing the status at every sample of a fast loop would cost more than the loop itself.
_STATUS_EVERY = 0.25
_ERASE_LINE = "\r\x1b[K"


def numbers(values: Sequence[float] | None) -> str:
    """A loop's values (or several loops') as an event line shows them."""
    if values is None:
        return "none"
    return " ".join(f"{value:.6g}" for value in values)


class Events:
    """``quiet`` silences both the event lines and the status."""

    def __init__(self, quiet: bool, stream: TextIO | None = None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        self.quiet = quiet
        self.terminal = not quiet and self.stream.isatty()
        self._status_shown, self._status_due = False, 0.0

    def say(self, sample: int, seconds: float, text: str) -> None:
        if self.quiet:
            return
        self._erase_status()
        self.stream.write(f"sample {sample} ({seconds:.3f} s): {text}\n")
        self.stream.flush()

    def status(self, text: str) -> None:
        """Shows ``text`` as the status line (on a terminal, at most a few times a second)."""
        if not self.terminal or time.monotonic() < self._status_due:
            return
        self._status_due = time.monotonic() + _STATUS_EVERY
        width = shutil.get_terminal_size().columns - 1
        self.stream.write(_ERASE_LINE + text[:width])
        self.stream.flush()
        self._status_shown = True

    def close(self) -> None:
        self._erase_status()

    def _erase_status(self) -> None:
        if self._status_shown:
            self.stream.write(_ERASE_LINE)
            self._status_shown = False
