"""A one-line status display on stderr for work that takes more than a second (a search, an
identification): redrawn in place a few times a second, cleared at the end."""

import sys
import time
from collections.abc import Callable

__all__ = ["StatusLine"]

SHOW_AFTER_SECONDS = 1.0
REDRAW_EVERY_SECONDS = 0.25
WIDTH = 72


class StatusLine:
    """``enabled``: True always, False never, None when stderr is a terminal."""

    def __init__(self, enabled: bool | None) -> None:
        self.enabled = sys.stderr.isatty() if enabled is None else enabled
        self.started = time.perf_counter()
        self.drawn_at: float | None = None

    def show(self, text: Callable[[float], str]) -> None:
        """Draws ``text(seconds since the start)`` when it is due; made only then, which costs nothing otherwise."""
        now = time.perf_counter()
        elapsed = now - self.started
        if not self.enabled or elapsed < SHOW_AFTER_SECONDS:
            return
        if self.drawn_at is not None and now - self.drawn_at < REDRAW_EVERY_SECONDS:
            return
        self.drawn_at = now
        print(f"\r{text(elapsed):<{WIDTH}}", end="", file=sys.stderr, flush=True)

    def close(self) -> None:
        if self.drawn_at is not None:
            print("\r" + " " * WIDTH + "\r", end="", file=sys.stderr, flush=True)

    def __enter__(self) -> "StatusLine":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()
