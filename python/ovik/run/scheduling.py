"""Real-time scheduling for the loop's thread: on a busy machine the kernel then runs the loop as
soon as its deadline comes instead of after whatever else is ready, which is what keeps a 100 Hz
loop's jitter small. It needs the right to (CAP_SYS_NICE, or an RLIMIT_RTPRIO at least as high as
the priority asked for), and is given back when the run ends."""

import contextlib
import os
from collections.abc import Iterator

__all__ = ["HIGHEST_PRIORITY", "check_priority", "realtime"]

HIGHEST_PRIORITY = 99  # of SCHED_FIFO on Linux


def check_priority(priority: int | None) -> None:
    if priority is not None and (isinstance(priority, bool) or not isinstance(priority, int)
                                 or not 1 <= priority <= HIGHEST_PRIORITY):
        raise ValueError(f"realtime_priority must be an integer from 1 to {HIGHEST_PRIORITY}, got {priority!r}")


@contextlib.contextmanager
def realtime(priority: int | None) -> Iterator[None]:
    """The calling thread (and the threads it starts meanwhile) under SCHED_FIFO at ``priority``;
    nothing changes for None."""
    if priority is None:
        yield
        return
    policy, parameters = os.sched_getscheduler(0), os.sched_getparam(0)
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(priority))
    except PermissionError:
        raise ValueError(f"realtime_priority: this process may not use real-time scheduling (it needs "
                         f"CAP_SYS_NICE or an RLIMIT_RTPRIO of at least {priority})") from None
    try:
        yield
    finally:
        os.sched_setscheduler(0, policy, parameters)
