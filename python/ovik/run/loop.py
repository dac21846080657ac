"""The loop: once per period read, judge, step the controller or hold, write, log."""

import asyncio
import math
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
from ovik.run.config import RunConfig
from ovik.run.controller import Bounds, LoopController, own_bounds
from ovik.run.events import Events, numbers
from ovik.run.log import LogError, LogWriter, Row, columns
from ovik.run.safeguards import Repeats, fault, limit_all, outside
from ovik.run.scheduling import realtime
from ovik.run.transport import Reading, Transport, TransportError, WriteRefused

# asyncio wakes up to a millisecond late; the last stretch to a deadline is slept precisely.
_FINE_SLEEP = 0.002
# A run may last months; the summary keeps a bounded tail of the jitter.
JITTER_KEPT = 100_000


@dataclass
class RunSummary:
    """How the run went: the count of rows of each kind, and why it stopped.

    ``jitter``: how late each of the last ``JITTER_KEPT`` samples started (the log has them all).
    ``reason``: "duration", "signal", "stopped", "connection lost", "writes refused" or
    "log failed". ``error``: the connection's last failure (a read, a write the server refused,
    a reconnection), None if it never failed. ``log_error``: why the log could not be written,
    None if it was. ``checkpoint_error``: why the last checkpoint could not be written, None if it
    was (or none was asked for). ``safe_error``: why the safe MV could not be written at the stop
    (the plant is then left at the MV it holds), None if it was (or none was given)."""

    samples: int = 0
    bad: int = 0
    held: int = 0
    safe: int = 0
    manual: int = 0
    overruns: int = 0
    lost: int = 0
    refused: int = 0
    jitter: deque[float] = field(default_factory=lambda: deque(maxlen=JITTER_KEPT))
    reason: str = "stopped"
    error: str | None = None
    log_error: str | None = None
    checkpoint_error: str | None = None
    safe_error: str | None = None


# The reasons to stop that are failures: the safe MV goes out with the alarm.
FAILURES = ("connection lost", "writes refused", "log failed")


def run(controller: Any, transport: Transport, config: RunConfig, stop: threading.Event | None = None) -> RunSummary:
    """Runs a controller on a plant until told to stop, then leaves the plant safe.

    Once per period it reads PV (and SP, the mode and MV), judges the sample, steps the controller
    or holds, writes MV and logs the row. It stops when ``config.duration`` passes, SIGINT or
    SIGTERM arrives (when called from the main thread), ``stop`` is set, the connection stays lost
    or its writes refused for the safeguards' timeout, or the log cannot be written. Then it
    writes the safe MV (when one is given, and logs it), closes the log, writes the checkpoint and
    closes the transport.

    Parameters
    ----------
    controller : object
        A controller of one of the six classes (``ovik.PFDLController``, ...). With
        ``config.resume`` it only names the class the checkpoint must hold; the controller comes
        from the checkpoint.
    transport : Transport
        The plant connection, e.g. ``ovik.run.opcua.OpcUaTransport``.
    config : RunConfig
        Period, files, setpoints, limits and safeguards.
    stop : threading.Event, optional
        Set it from another thread to stop the run.

    Returns
    -------
    RunSummary
        The rows of each kind and why the run stopped.

    Raises
    ------
    ValueError
        A setting that does not fit the controller, a log or checkpoint that cannot be used, or a
        point the server does not have; raised before the first sample.
    ConnectionError
        The first connection failed.

    Examples
    --------
    >>> from ovik import PFDLController
    >>> from ovik.run import Points, RunConfig, Safeguards, run
    >>> from ovik.run.opcua import OpcUaTransport
    >>> from ovik.run.simulated_plant import SimulatedPlant
    >>> with SimulatedPlant(period=0.05) as plant:  # doctest: +SKIP
    ...     points = Points(pv=(plant.node("PV"),), mv=(plant.node("MV"),), sp=(plant.node("SP"),))
    ...     summary = run(PFDLController(rho=0.6, lambda_=0.5, initial_phi=0.1, u_min=-2.0, u_max=2.0),
    ...                   OpcUaTransport(plant.endpoint, points),
    ...                   RunConfig(period=0.05, log="run.csv", duration=2.0, safeguards=Safeguards(safe_mv=(0.0,))))
    >>> summary.reason  # doctest: +SKIP
    'duration'
    """
    runner = Runner(controller, transport, config, stop)
    with realtime(config.realtime_priority):
        return asyncio.run(runner.main())


class Runner:
    """One run: checks everything it can before connecting, then the periods, then the stop.

    The plant's MV is what control resumes from (at the start, after an outage, refused writes,
    bad data, a spell in manual and in a resumed run): read back where the point is readable,
    else the last MV the plant accepted."""

    def __init__(self, controller: Any, transport: Transport, config: RunConfig, stop: threading.Event | None) -> None:
        self.config, self.transport, self.external_stop = config, transport, stop
        self.log_path = Path(config.log)
        self.checkpoint_path = None if config.checkpoint is None else Path(config.checkpoint)
        self.sample, self.shift, reset_phi = 0, 0, None
        self.mv: list[float] | None = None  # the controller's last MV, from which its rate is limited
        self.written: list[float] | None = None  # the last MV the plant accepted
        self.resume_next = True
        self.resumed_from: str | None = None  # said once the first MV after a resume is written
        self.connected, self.outage, self.manual, self.safe_on, self.alarm_up = False, False, False, False, False
        self.refusing: str | None = None  # the first refusal, while writes are refused
        self.bad_reason: str | None = None  # what made the data bad, during a run of bad samples
        self.reconnecting: asyncio.Task[None] | None = None
        self.saving: asyncio.Future[None] | None = None
        self.saved_sample: int | None = None
        self.events = Events(config.quiet)
        if config.resume:
            assert self.checkpoint_path is not None
            saved = checkpoints.load(self.checkpoint_path)
            if type(saved.controller) is not type(controller):
                raise ValueError(f"checkpoint: {self.checkpoint_path} holds a {type(saved.controller).__name__}, "
                                 f"not a {type(controller).__name__}")
            controller, reset_phi, self.sample = saved.controller, saved.reset_phi, saved.sample
            self.written, self.saved_sample = list(saved.mv) or None, saved.sample
            # The time goes on from the log's last row, which after a crash lies past the checkpoint.
            last = LogWriter.last_time(self.log_path)
            self.shift = 0 if last is None else round(last / config.period) + 1 - self.sample
        self.loop = LoopController(controller, reset_phi)
        if self.checkpoint_path is not None and self.loop.multi_loop:
            raise ValueError("checkpoint: multi-loop controllers do not pickle; run without a checkpoint")
        if self.checkpoint_path is not None:
            check_writable(self.checkpoint_path, "checkpoint")
        dim = self.loop.dim
        self.bounds = list(config.bounds) if config.bounds is not None else self._own_bounds()
        self.pv_limits = list(config.pv_limits) if config.pv_limits is not None else [None] * dim
        safe_mv = config.safeguards.safe_mv
        for name, values in (("setpoint", config.setpoint), ("safe_mv", safe_mv), ("bounds", self.bounds),
                             ("pv_limits", config.pv_limits)):
            if values and len(values) != dim:
                raise ValueError(f"{name}: {len(values)} values for {dim} loop(s)")
        if safe_mv is not None and limit_all(safe_mv, safe_mv, self.bounds, None) != list(safe_mv):
            raise ValueError(f"safe_mv: {list(safe_mv)} lies outside the MV bounds {self.bounds}")
        self.summary = RunSummary()
        self.bad_run = 0
        self.repeats = Repeats(dim)
        self.header = columns(dim, len(self.loop.phi()))
        self.log: LogWriter | None = None
        LogWriter.check(self.log_path, self.header, append=config.resume)
        points = getattr(transport, "points", None)
        self.has_alarm = points is not None and points.alarm is not None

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
            resumed = f"; resuming the checkpoint of sample {self.sample}" if self.config.resume else ""
            self._say(f"connected{resumed}")
            await self._periods(stop)
        except LogError as error:
            self.summary.reason, self.summary.log_error = "log failed", str(error)
            self._say(f"{error}; stopping")
        finally:
            await self._shut_down()
        return self.summary

    def _say(self, text: str) -> None:
        self.events.say(self.sample, self._time(self.sample), text)

    def _time(self, sample: int) -> float:
        return (sample + self.shift) * self.config.period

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
            raise ConnectionError(f"endpoint: cannot connect ({_text(error)})") from None
        self.connected = True

    async def _periods(self, stop: asyncio.Event) -> None:
        period, clock, guards = self.config.period, asyncio.get_running_loop().time, self.config.safeguards
        first, start = self.sample, clock()
        end = math.inf if self.config.duration is None else start + self.config.duration
        lost_since: float | None = None
        refused_since: float | None = None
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
            await self._one_sample(reading, jitter, overrun_after=deadline + period)
            lost_since = (deadline if lost_since is None else lost_since) if self.outage else None
            refused_since = (deadline if refused_since is None else refused_since) if self.refusing else None
            if not self.connected:
                self._reconnect()
            for since, reason in ((lost_since, "connection lost"), (refused_since, "writes refused")):
                if since is not None and clock() - since > guards.connection_timeout:
                    self.summary.reason = reason
                    self._say(f"{reason} for more than {guards.connection_timeout:g} s; stopping")
                    return
            # Deadlines that passed while this sample ran are skipped, each with a row of its own
            # (its jitter NaN: it never started), lost too while the connection is.
            for _ in range(math.floor((clock() - start) / period) - (self.sample - first)):
                self.resume_next = True
                self._log(self._row(held=True, overrun=True, lost=self.outage))

    async def _read(self) -> Reading | None:
        try:
            return await asyncio.wait_for(self.transport.read(), self._io_timeout())
        except (TransportError, TimeoutError) as error:
            self._lost(error)
            return None

    def _lost(self, error: Exception) -> None:
        if self.connected and not self.outage:
            self._say(f"connection lost ({_text(error)}); holding, nothing can be written, reconnecting")
        self.connected, self.outage = False, True
        self.summary.error = _text(error)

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
        """A row of this sample as nothing happened: no PV, and the MV the plant holds."""
        dim = self.loop.dim
        return Row(self.sample, self._time(self.sample), [math.nan] * dim,
                   list(self.config.setpoint) or [math.nan] * dim, self.written or [math.nan] * dim, self.loop.phi(),
                   **flags)

    async def _one_sample(self, reading: Reading | None, jitter: float, overrun_after: float) -> None:
        """Judges, steps or holds, writes and logs one sample."""
        guards = self.config.safeguards
        row = self._row(held=True, lost=reading is None)
        row.jitter = jitter
        self.summary.jitter.append(jitter)
        if reading is None:  # nothing can be written either: the plant holds its MV
            self.resume_next = True
            await self._finish(row, overrun_after)
            return
        if self.outage:
            self.outage = False
            self._say("connection restored")
        row.pv = [s.value for s in reading.pv]
        row.sp = [s.value for s in reading.sp] or row.sp
        plant_mv = [s.value for s in reading.mv] if reading.mv and all(fault(s, 0, 0) is None for s in reading.mv) \
            else None
        reason = self._bad_data(reading)
        row.manual = reason is None and reading.mode is not None and reading.mode.value == 0
        if row.manual != self.manual:
            self.manual = row.manual
            if row.manual:
                self._say(f"manual: following the operator's MV {numbers(plant_mv)}")
        if row.manual:  # the operator's MV, not held by the runner
            row.held, row.mv = False, [s.value for s in reading.mv]
            self.resume_next, self.bad_run, self.bad_reason = True, 0, None
            await self._finish(row, overrun_after)
            return
        value = self.written
        if reason is not None:
            row.bad, self.resume_next = True, True
            if self.bad_reason is None:
                self._say(f"bad data ({reason}); holding MV {numbers(self.written)}")
            self.bad_reason = reason
        else:
            mv = self._control(row.pv, row.sp, plant_mv)
            row.phi = self.loop.phi()
            if mv is None and self.bad_reason is None:
                self._say(f"the controller gave no finite MV; holding MV {numbers(self.written)}")
            row.held, value, self.bad_reason = mv is None, mv or self.written, "no finite MV" if mv is None else None
        self.bad_run = self.bad_run + 1 if row.held else 0
        safe = row.held and self.bad_run > guards.hold_limit and guards.safe_mv is not None
        if safe:
            value = list(guards.safe_mv or ())
        if value is not None:
            await self._write_row(row, value, safe, plant_mv)
        await self._finish(row, overrun_after)

    async def _write_row(self, row: Row, value: list[float], safe: bool, plant_mv: list[float] | None) -> None:
        alarm = safe or self.refusing is not None
        error = await self._write(value, alarm)
        if isinstance(error, WriteRefused):
            row.refused = row.held = self.resume_next = True
            row.mv = plant_mv or self.written or row.mv
            if self.refusing is None:
                raising = "; raising the alarm" if self.has_alarm else ""
                self._say(f"write refused ({error}); reading on, holding{raising}")
            self.refusing = str(error)
        elif error is not None:
            row.lost = row.held = self.resume_next = True
        else:
            row.mv, row.safe, self.written = value, safe, value
            if self.refusing is not None:
                self.refusing = None
                self._say("writes accepted again")
            if safe and not self.safe_on:
                raised = "; alarm raised" if self.has_alarm else ""
                self._say(f"safe MV {numbers(value)} written after {self.bad_run - 1} bad samples in a row{raised}")
            if self.resumed_from is not None and not row.held:
                self._say(self.resumed_from)
                self.resumed_from = None
            if self.alarm_up and not alarm and self.has_alarm:
                self._say("alarm cleared")
            self.safe_on, self.alarm_up = safe, alarm

    async def _finish(self, row: Row, overrun_after: float) -> None:
        row.overrun = asyncio.get_running_loop().time() > overrun_after
        self._log(row)
        if self.checkpoint_path is not None and self.sample % self.config.checkpoint_every == 0:
            await self._checkpoint(in_background=True)

    def _bad_data(self, reading: Reading) -> str | None:
        """What makes this reading bad data, ``None`` when it is good."""
        guards, now = self.config.safeguards, time.time()
        max_age = guards.stale_periods * self.config.period
        repeats = self.repeats.see([s.value for s in reading.pv])
        single = len(reading.pv) == 1
        for i, (s, limits, count) in enumerate(zip(reading.pv, self.pv_limits, repeats)):
            what = fault(s, now, max_age)
            if what is None and outside(s.value, limits):
                what = f"{s.value!r} outside the PV limits {limits[0]!r} to {limits[1]!r}"  # type: ignore[index]
            if what is None and guards.frozen_after is not None and count >= guards.frozen_after:
                what = f"frozen at {s.value!r} for {count} samples"
            if what is not None:
                return f"{'PV' if single else f'PV{i}'} {what}"
        # Only PV must be fresh: a setpoint or mode keeps the timestamp of its last change.
        steady = [*(("SP", s) for s in reading.sp), *((("mode", reading.mode),) if reading.mode is not None else ())]
        for name, s in steady:
            what = fault(s, now, 0)
            if what is not None:
                return f"{name} {what}"
        return None

    def _control(self, pv: Sequence[float], sp: Sequence[float], plant_mv: list[float] | None) -> list[float] | None:
        """Steps the controller and returns its MV, bounded; ``None`` when it gave no usable MV."""
        if self.resume_next:
            start = plant_mv or self.written or self.loop.last_input()
            where = "read back" if plant_mv else "the last MV written" if self.written else "the controller's own"
            self.resumed_from = f"controlling from MV {numbers(start)} ({where})"
            if start is not None:
                self.mv = start
                u = self.loop.resume(start, pv, sp)
            else:
                u = self.loop.step(pv, sp)
        else:
            u = self.loop.step(pv, sp)
        if not all(math.isfinite(v) for v in u):
            return None
        mv = limit_all(u, self.mv or u, self.bounds, self.config.safeguards.rate_limit)
        if mv != u:
            self.loop.track(mv)
        self.mv, self.resume_next = mv, False
        return mv

    def _log(self, row: Row) -> None:
        assert self.log is not None
        self.log.write(row)  # first: a row the log could not take is not counted
        s = self.summary
        s.samples += 1
        s.bad += row.bad
        s.held += row.held
        s.safe += row.safe
        s.manual += row.manual
        s.overruns += row.overrun
        s.lost += row.lost
        s.refused += row.refused
        self.sample += 1
        if self.events.terminal:
            state = next((flag for flag in ("lost", "refused", "safe", "manual", "bad", "held") if getattr(row, flag)),
                         "auto")
            self.events.status(f"sample {row.sample} ({row.time:.1f} s)  PV {numbers(row.pv)}  SP {numbers(row.sp)}  "
                               f"MV {numbers(row.mv)}  {state}  | {s.bad} bad, {s.held} held, {s.lost} lost, "
                               f"{s.refused} refused, {s.overruns} overruns")

    async def _write(self, mv: Sequence[float], alarm: bool | None) -> TransportError | TimeoutError | None:
        """Writes MV (and the alarm); the failure, if any: a refusal, or a lost connection."""
        try:
            await asyncio.wait_for(self.transport.write(mv, alarm), self._io_timeout())
        except WriteRefused as error:
            self.summary.error = str(error)
            return error
        except (TransportError, TimeoutError) as error:
            self._lost(error)
            return error
        return None

    async def _checkpoint(self, in_background: bool) -> None:
        """Pickles now (the state of this moment) and writes in a thread, so the disk's latency
        does not stretch the period; one write at a time."""
        if self.saving is not None:
            await self.saving
        saved = checkpoints.Checkpoint(self.loop.controller, self.loop.reset_phi, self.sample,
                                       tuple(self.written or ()))
        self.saving = asyncio.ensure_future(self._save(checkpoints.dumps(saved), self.sample))
        if not in_background:
            await self.saving

    async def _save(self, data: bytes, sample: int) -> None:
        """A checkpoint that cannot be written does not stop the loop (the plant matters more): it
        is said, the previous checkpoint stays whole, and the next one is tried as planned."""
        assert self.checkpoint_path is not None
        try:
            await asyncio.to_thread(checkpoints.write_atomically, self.checkpoint_path, data)
        except OSError as error:
            message = f"checkpoint: cannot write {self.checkpoint_path} ({error.strerror})"
            if self.summary.checkpoint_error is None:
                kept = f"the one of sample {self.saved_sample} stays" if self.saved_sample is not None else "none kept"
                self._say(f"{message}; {kept}")
            self.summary.checkpoint_error = message
            return
        if self.summary.checkpoint_error is not None:
            self._say(f"checkpoint written again (sample {sample})")
        self.summary.checkpoint_error, self.saved_sample = None, sample

    async def _shut_down(self) -> None:
        if self.reconnecting is not None:
            self.reconnecting.cancel()
        if self.log is not None:  # otherwise nothing ran: nothing to save
            await self._leave_safe()
            try:
                self.log.close()
            except LogError as error:
                self.summary.log_error = self.summary.log_error or str(error)
                self._say(str(error))
            if self.checkpoint_path is not None:
                await self._checkpoint(in_background=False)
        await self.transport.close()
        self.events.close()

    async def _leave_safe(self) -> None:
        """Writes the safe MV at the stop (with the alarm, when the run stops for a failure), and
        logs it as a row of its own."""
        safe_mv = self.config.safeguards.safe_mv
        failed = self.summary.reason in FAILURES
        self._say(f"stopping ({self.summary.reason})")
        if safe_mv is None:
            return
        if not self.connected:  # one last try: the plant is better off at its safe MV
            await self._try_connect()
        error = await self._write(list(safe_mv), alarm=True if failed else None) if self.connected else "no connection"
        if error is not None:
            self.summary.safe_error = f"the safe MV {numbers(safe_mv)} was not written ({error})"
            self._say(self.summary.safe_error)
            return
        self.written = list(safe_mv)
        self._say(f"safe MV {numbers(safe_mv)} written" + ("; alarm raised" if failed and self.has_alarm else ""))
        if self.summary.log_error is None:
            try:
                self._log(self._row(held=True, safe=True))
            except LogError as error:
                self.summary.log_error = str(error)
                self._say(str(error))


def _text(error: Exception) -> str:
    """What an error of the connection says; a timeout says nothing of itself."""
    return str(error) or "timed out"


async def _sleep_until(deadline: float, clock: Any) -> None:
    coarse = deadline - clock() - _FINE_SLEEP
    if coarse > 0:
        await asyncio.sleep(coarse)
    fine = deadline - clock()
    if fine > 0:
        time.sleep(fine)
