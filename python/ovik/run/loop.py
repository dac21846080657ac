"""The loop: once per period read, judge, step the controller or hold, write, log."""

import asyncio
import math
import os
import signal
import threading
import time
from collections import deque
from collections.abc import Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from ovik._files import check_writable
from ovik.run import checkpoint as checkpoints
from ovik.run.controller import Bounds, LoopController, own_bounds
from ovik.run.log import LogWriter, Row, columns
from ovik.run.safeguards import Safeguards, is_good, limit_all
from ovik.run.scheduling import check_priority, realtime
from ovik.run.transport import Reading, Transport, TransportError

# asyncio wakes up to a millisecond late; the last stretch to a deadline is slept precisely.
_FINE_SLEEP = 0.002
# A run may last months; the summary keeps a bounded tail of the jitter.
JITTER_KEPT = 100_000


@dataclass(frozen=True)
class RunConfig:
    """``log`` and ``checkpoint``: paths, as text or ``Path``. ``setpoint``: constant setpoints, one
    per loop, when the transport reads none. ``duration``: seconds (``None``: until stopped).
    ``bounds``: the MV bounds, one (low, high) per loop (default: the single-loop controller's
    own). ``checkpoint_every``: samples between checkpoints.
    ``resume``: go on from ``checkpoint`` and append to ``log``. ``io_timeout``: seconds a read or
    write may take before the connection counts as lost (default: 4 periods, at least 0.5 s).
    ``realtime_priority``: run the loop under real-time scheduling (SCHED_FIFO) at this priority,
    1 to 99, for small jitter on a busy machine (default: normal scheduling); see
    :mod:`ovik.run.scheduling`."""

    period: float
    log: str | os.PathLike[str]
    setpoint: tuple[float, ...] = ()
    duration: float | None = None
    safeguards: Safeguards = field(default_factory=Safeguards)
    bounds: tuple[Bounds, ...] | None = None
    checkpoint: str | os.PathLike[str] | None = None
    checkpoint_every: int = 100
    resume: bool = False
    io_timeout: float | None = None
    realtime_priority: int | None = None

    def __post_init__(self) -> None:
        if not (math.isfinite(self.period) and self.period > 0):
            raise ValueError(f"period must be a positive number of seconds, got {self.period}")
        if self.duration is not None and not self.duration >= 0:
            raise ValueError(f"duration must be 0 or more, got {self.duration}")
        if self.checkpoint_every < 1:
            raise ValueError(f"checkpoint_every must be 1 or more, got {self.checkpoint_every}")
        if self.resume and self.checkpoint is None:
            raise ValueError("resume needs a checkpoint file")
        if not isinstance(self.setpoint, (tuple, list)):
            raise TypeError(f"setpoint must be a tuple of setpoints, one per loop, got {type(self.setpoint).__name__}")
        if not all(math.isfinite(value) for value in self.setpoint):
            raise ValueError(f"setpoint must be finite, got {list(self.setpoint)}")
        for loop, (low, high) in enumerate(self.bounds or (), start=1):
            # None is no bound; a NaN would silently be none too.
            if any(value is not None and math.isnan(value) for value in (low, high)) or (
                    low is not None and high is not None and not low < high):
                raise ValueError(f"bounds: loop {loop}'s ({low}, {high}) must have low < high")
        if self.io_timeout is not None and not (math.isfinite(self.io_timeout) and self.io_timeout > 0):
            raise ValueError(f"io_timeout must be a positive number of seconds, got {self.io_timeout}")
        check_priority(self.realtime_priority)


@dataclass
class RunSummary:
    """How the run went. ``jitter``: how late each of the last ``JITTER_KEPT`` samples started
    (the log has them all). ``reason``: "duration", "signal", "stopped" or "connection lost".
    ``error``: the connection's last failure (a read, a write the server refused, a reconnection),
    None if it never failed."""

    samples: int = 0
    bad: int = 0
    held: int = 0
    safe: int = 0
    manual: int = 0
    overruns: int = 0
    lost: int = 0
    jitter: deque[float] = field(default_factory=lambda: deque(maxlen=JITTER_KEPT))
    reason: str = "stopped"
    error: str | None = None


def run(controller: Any, transport: Transport, config: RunConfig, stop: threading.Event | None = None) -> RunSummary:
    """Runs the loop until ``config.duration`` passes, SIGINT or SIGTERM arrives (when called from
    the main thread), ``stop`` is set, or the connection stays lost for the safeguards' timeout.
    Then it writes the safe MV (when one is given), closes the log and writes the checkpoint.
    With ``config.resume`` the controller and the sample count come from the checkpoint and
    ``controller`` only names the class expected there."""
    runner = Runner(controller, transport, config, stop)
    with realtime(config.realtime_priority):
        return asyncio.run(runner.main())


class Runner:
    """One run: checks everything it can before connecting, then the periods, then the stop."""

    def __init__(self, controller: Any, transport: Transport, config: RunConfig, stop: threading.Event | None) -> None:
        self.config, self.transport, self.external_stop = config, transport, stop
        self.log_path = Path(config.log)
        self.checkpoint_path = None if config.checkpoint is None else Path(config.checkpoint)
        self.sample, self.mv, self.track_next, reset_phi = 0, None, True, None
        self.connected = False
        self.reconnecting: asyncio.Task[None] | None = None
        self.saving: asyncio.Future[None] | None = None
        if config.resume:
            assert self.checkpoint_path is not None
            saved = checkpoints.load(self.checkpoint_path)
            if type(saved.controller) is not type(controller):
                raise ValueError(f"checkpoint: {self.checkpoint_path} holds a {type(saved.controller).__name__}, "
                                 f"not a {type(controller).__name__}")
            controller, reset_phi, self.sample, self.track_next = saved.controller, saved.reset_phi, saved.sample, False
            self.mv = list(saved.mv) or None
        self.loop = LoopController(controller, reset_phi)
        if self.checkpoint_path is not None and self.loop.multi_loop:
            raise ValueError("checkpoint: multi-loop controllers do not pickle; run without a checkpoint")
        if self.checkpoint_path is not None:
            check_writable(self.checkpoint_path, "checkpoint")
        dim = self.loop.dim
        self.bounds = list(config.bounds) if config.bounds is not None else self._own_bounds()
        safe_mv = config.safeguards.safe_mv
        for name, values in (("setpoint", config.setpoint), ("safe_mv", safe_mv), ("bounds", self.bounds)):
            if values and len(values) != dim:
                raise ValueError(f"{name}: {len(values)} values for {dim} loop(s)")
        if safe_mv is not None and limit_all(safe_mv, safe_mv, self.bounds, None) != list(safe_mv):
            raise ValueError(f"safe_mv: {list(safe_mv)} lies outside the MV bounds {self.bounds}")
        self.summary = RunSummary()
        self.bad_run = 0
        self.header = columns(dim, len(self.loop.phi()))
        self.log: LogWriter | None = None
        LogWriter.check(self.log_path, self.header, append=config.resume)

    def _own_bounds(self) -> list[Bounds]:
        if self.loop.multi_loop:
            return [(None, None)] * self.loop.dim
        return [own_bounds(self.loop.controller)]

    async def main(self) -> RunSummary:
        stop = asyncio.Event()
        self._watch_signals(stop)
        try:
            await self._connect_first()
            self.log = LogWriter(self.log_path, self.header, append=self.config.resume)
            await self._periods(stop)
        finally:
            await self._shut_down()
        return self.summary

    def _watch_signals(self, stop: asyncio.Event) -> None:
        if threading.current_thread() is not threading.main_thread():
            return
        loop = asyncio.get_running_loop()
        for number in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(number, self._on_signal, stop)

    def _on_signal(self, stop: asyncio.Event) -> None:
        self.summary.reason = "signal"
        stop.set()

    async def _connect_first(self) -> None:
        # A first connection that fails is an error of the set-up, not an outage to ride through.
        try:
            await asyncio.wait_for(self.transport.connect(), max(self._io_timeout(), 5.0))
        except (TransportError, TimeoutError) as error:
            raise ConnectionError(f"endpoint: cannot connect ({error or 'timed out'})") from None
        self.connected = True

    async def _periods(self, stop: asyncio.Event) -> None:
        period, clock = self.config.period, asyncio.get_running_loop().time
        first, start = self.sample, clock()
        end = math.inf if self.config.duration is None else start + self.config.duration
        lost_since: float | None = None
        while True:
            deadline = start + (self.sample - first) * period
            if deadline >= end:
                self.summary.reason = "duration"
                return
            await _sleep_until(deadline, clock)
            if stop.is_set() or (self.external_stop is not None and self.external_stop.is_set()):
                return
            jitter = clock() - deadline
            reading = await self._read() if self.connected else None
            if await self._one_sample(reading, jitter, overrun_after=deadline + period):
                lost_since = None
            else:
                lost_since = deadline if lost_since is None else lost_since
                self._reconnect()
            if lost_since is not None and clock() - lost_since > self.config.safeguards.connection_timeout:
                self.summary.reason = "connection lost"
                return
            # Deadlines that passed while this sample ran are skipped, each with a row of its own
            # (its jitter NaN: it never started).
            for _ in range(math.floor((clock() - start) / period) - (self.sample - first)):
                skipped = self._row(held=True, overrun=True)
                skipped.jitter = math.nan
                self._log(skipped)

    async def _read(self) -> Reading | None:
        try:
            return await asyncio.wait_for(self.transport.read(), self._io_timeout())
        except (TransportError, TimeoutError) as error:
            self._lost(error)
            return None

    def _lost(self, error: Exception) -> None:
        self.connected = False
        self.summary.error = str(error) or "timed out"

    def _io_timeout(self) -> float:
        return self.config.io_timeout if self.config.io_timeout is not None else max(4 * self.config.period, 0.5)

    def _reconnect(self) -> None:
        if self.reconnecting is None or self.reconnecting.done():
            self.reconnecting = asyncio.create_task(self._try_connect())

    async def _try_connect(self) -> None:
        try:
            await self.transport.close()
            await asyncio.wait_for(self.transport.connect(), max(self._io_timeout(), 1.0))
            self.connected = True
        except (TransportError, TimeoutError, ValueError) as error:  # ValueError: a point is gone or read only now
            self._lost(error)

    def _row(self, **flags: bool) -> Row:
        dim = self.loop.dim
        return Row(self.sample, self.sample * self.config.period, [math.nan] * dim,
                   list(self.config.setpoint) or [math.nan] * dim, self.mv or [math.nan] * dim, self.loop.phi(), **flags)

    async def _one_sample(self, reading: Reading | None, jitter: float, overrun_after: float) -> bool:
        """Judges, steps or holds, writes and logs one sample; whether the connection held (its
        reading came and its write went through)."""
        guards = self.config.safeguards
        row = self._row(lost=reading is None, bad=reading is None, held=reading is None)
        row.jitter = jitter
        self.summary.jitter.append(jitter)
        if reading is not None:
            row.pv = [s.value for s in reading.pv]
            row.sp = [s.value for s in reading.sp] or row.sp
            now, max_age = time.time(), guards.stale_periods * self.config.period
            # Only PV must be fresh: a setpoint or mode keeps the timestamp of its last change.
            steady = (*reading.sp, *((reading.mode,) if reading.mode is not None else ()))
            row.bad = not (all(is_good(s, now, max_age) for s in reading.pv) and all(is_good(s, now, 0) for s in steady))
            operator_mv = [s.value for s in reading.mv] if all(is_good(s, now, 0) for s in reading.mv) else None
            row.manual = not row.bad and reading.mode is not None and reading.mode.value == 0
            if row.manual:
                self.mv, self.track_next = operator_mv or self.mv, True
                row.mv = [s.value for s in reading.mv]
            elif row.bad:
                row.held = True
            else:
                row.held = not self._control(row.pv, row.sp, operator_mv)
                row.mv, row.phi = self.mv or row.mv, self.loop.phi()
        # A controller that gives no finite MV is held like bad data, and as long.
        self.bad_run = self.bad_run + 1 if row.held else 0
        if row.held and self.bad_run > guards.hold_limit and guards.safe_mv is not None:
            row.safe, row.mv = True, list(guards.safe_mv)
            self.mv, self.track_next = row.mv, True
        if not row.manual and self.connected and self.mv is not None:
            await self._write(self.mv, row.safe)
        row.lost = row.lost or not self.connected
        row.overrun = asyncio.get_running_loop().time() > overrun_after
        self._log(row)
        if self.checkpoint_path is not None and self.sample % self.config.checkpoint_every == 0:
            await self._checkpoint(in_background=True)
        return not row.lost

    def _control(self, pv: Sequence[float], sp: Sequence[float], operator_mv: list[float] | None) -> bool:
        """Steps the controller and sets the MV; ``False`` when it gave no usable MV (held)."""
        if self.mv is None:  # nothing written yet: start from the plant's MV
            self.mv = operator_mv
        if self.track_next and self.mv is not None:
            self.loop.track(self.mv, pv)
        self.track_next = False
        u = self.loop.step(pv, sp)
        if not all(math.isfinite(v) for v in u):
            return False
        mv = limit_all(u, self.mv or u, self.bounds, self.config.safeguards.rate_limit)
        if mv != u:
            self.loop.track(mv)
        self.mv = mv
        return True

    def _log(self, row: Row) -> None:
        s = self.summary
        s.samples += 1
        s.bad += row.bad
        s.held += row.held
        s.safe += row.safe
        s.manual += row.manual
        s.overruns += row.overrun
        s.lost += row.lost
        assert self.log is not None
        self.log.write(row)
        self.sample += 1

    async def _write(self, mv: Sequence[float], alarm: bool | None) -> None:
        try:
            await asyncio.wait_for(self.transport.write(mv, alarm), self._io_timeout())
        except (TransportError, TimeoutError) as error:
            self._lost(error)

    async def _checkpoint(self, in_background: bool) -> None:
        """Pickles now (the state of this moment) and writes in a thread, so the disk's latency
        does not stretch the period; one write at a time."""
        assert self.checkpoint_path is not None
        if self.saving is not None:
            await self.saving
        saved = checkpoints.Checkpoint(self.loop.controller, self.loop.reset_phi, self.sample, tuple(self.mv or ()))
        data = checkpoints.dumps(saved)
        self.saving = asyncio.ensure_future(asyncio.to_thread(checkpoints.write_atomically, self.checkpoint_path, data))
        if not in_background:
            await self.saving

    async def _shut_down(self) -> None:
        if self.reconnecting is not None:
            self.reconnecting.cancel()
        safe_mv = self.config.safeguards.safe_mv
        if self.connected and safe_mv is not None:
            await self._write(safe_mv, None)
        if self.log is not None:  # otherwise nothing ran: nothing to save
            self.log.close()
            if self.checkpoint_path is not None:
                await self._checkpoint(in_background=False)
        await self.transport.close()


async def _sleep_until(deadline: float, clock: Any) -> None:
    coarse = deadline - clock() - _FINE_SLEEP
    if coarse > 0:
        await asyncio.sleep(coarse)
    fine = deadline - clock()
    if fine > 0:
        time.sleep(fine)
