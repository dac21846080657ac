"""Ctrl-C during a search: the first press asks the search to stop, the second aborts."""

import signal
import sys
import threading
from types import FrameType, TracebackType

__all__: list[str] = []


class StopOnFirstInterrupt:
    """While active (in the main thread, over Python's own Ctrl-C handler): the first Ctrl-C sets
    ``requested``, the second raises KeyboardInterrupt. Elsewhere Ctrl-C behaves as usual."""

    def __init__(self) -> None:
        self.requested = False
        self._previous: object = None

    def __enter__(self) -> "StopOnFirstInterrupt":
        if (threading.current_thread() is threading.main_thread()
                and signal.getsignal(signal.SIGINT) is signal.default_int_handler):
            self._previous = signal.signal(signal.SIGINT, self._interrupted)
        return self

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 traceback: TracebackType | None) -> None:
        if self._previous is not None:
            signal.signal(signal.SIGINT, self._previous)  # type: ignore[arg-type]

    def _interrupted(self, signum: int, frame: FrameType | None) -> None:
        if self.requested:
            raise KeyboardInterrupt
        self.requested = True
        print("\ntune: interrupted, stopping with the best result so far (Ctrl-C again aborts)", file=sys.stderr,
              flush=True)
