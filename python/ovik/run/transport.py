"""What the loop needs from a plant connection, whatever the protocol."""

from collections.abc import Sequence
from dataclasses import dataclass
from typing import Protocol


class TransportError(Exception):
    """The connection failed or was lost; the loop holds and reconnects."""


class WriteRefused(TransportError):
    """The server answered a write with a refusal: the connection holds, but the value did not
    reach the point. ``arguments``: the refused points' command-line arguments ("--mv",
    "--alarm")."""

    def __init__(self, message: str, arguments: tuple[str, ...]) -> None:
        super().__init__(message)
        self.arguments = arguments


@dataclass(frozen=True)
class Points:
    """The plant's points as the transport names them (OPC UA node ids, Modbus register texts)."""

    pv: tuple[str, ...]
    mv: tuple[str, ...]
    sp: tuple[str, ...] = ()
    mode: str | None = None
    alarm: str | None = None

    def __post_init__(self) -> None:
        for name, given in (("pv", self.pv), ("mv", self.mv), ("sp", self.sp)):
            if isinstance(given, str):  # a text is a sequence too: of one-character "points"
                raise TypeError(f"{name} must be a tuple of point names, one per loop, got the text {given!r}")
        if not self.pv:
            raise ValueError("pv: at least one point is needed")
        for name, given in (("mv", self.mv), ("sp", self.sp)):
            if len(given) != len(self.pv) and (given or name == "mv"):
                raise ValueError(f"{name}: {len(given)} point(s) for {len(self.pv)} pv point(s)")

    def named(self) -> list[tuple[str, str]]:
        """Every point with the command-line argument that names it, in the order pv, sp, mv, mode,
        alarm: the name a transport's error gives."""
        return [*(("--pv", t) for t in self.pv), *(("--sp", t) for t in self.sp), *(("--mv", t) for t in self.mv),
                *((("--mode", self.mode),) if self.mode else ()), *((("--alarm", self.alarm),) if self.alarm else ())]


@dataclass(frozen=True)
class Sample:
    """One value as read: ``good`` is the source's own status; ``timestamp`` the source's time
    (POSIX seconds), ``None`` when the protocol has none."""

    value: float
    good: bool = True
    timestamp: float | None = None


@dataclass(frozen=True)
class Reading:
    """One sample of every point read: the operator's MV is read too, for manual mode."""

    pv: tuple[Sample, ...]
    sp: tuple[Sample, ...]
    mv: tuple[Sample, ...]
    mode: Sample | None


class Transport(Protocol):
    """A plant connection. ``connect`` checks that every point exists (a ``ValueError`` naming the
    point otherwise); every other failure is a ``TransportError``. ``write`` writes every point it
    is given, even after one was refused, then raises ``WriteRefused`` for the first point the
    server refused (so the alarm goes up while MV is refused). A ``points`` attribute (the
    transport's ``Points``), where there is one, tells the runner whether there is an alarm to
    raise, for what it says."""

    async def connect(self) -> None: ...
    async def read(self) -> Reading: ...
    async def write(self, mv: Sequence[float], alarm: bool | None) -> None: ...
    async def close(self) -> None: ...
