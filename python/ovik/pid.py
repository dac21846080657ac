"""A discrete PID, the controller an adaptive one has to beat, with the ``update(y, yd)`` face of
the single-loop controllers: position form, setpoint weight on the proportional term, derivative
of the measurement through a first-order filter, back-calculation anti-windup, output bounds and
a bumpless start. :class:`DecentralisedPID` is one per loop of a multi-loop plant. Its parameter
file (:func:`write_pid_file`, :func:`read_pid_file`) is what ``ovik.run --controller PID`` reads.
In Python beside the compiled core: ``ovik.sim`` tunes it, ``ovik.run`` runs it.

Each sample k, with the measurement y, the setpoint r and the sample time ``dt`` (times are in
its unit: samples by default):

    P = K·(b·r − y)
    D = Tf/(Tf + dt)·D_prev − K·Td/(Tf + dt)·(y − y_prev),   Tf = Td/N
    v = P + I + D,   u = v held within [u_min, u_max]
    I ← I + K·dt/Ti·(r − y) + dt/Tt·(u − v)

The derivative acts on the measurement alone, so a setpoint step kicks only through P; the last
term (back-calculation) bleeds the integral while the output is held at a bound.
"""

import math
import numbers
from collections.abc import Sequence
from pathlib import Path
from typing import Any

from ovik._files import replacing

__all__ = ["DecentralisedPID", "PID", "read_pid_file", "write_pid_file"]

# N: the derivative filter's time constant is Td/N, a usual choice that keeps the noise gain K·N.
DEFAULT_DERIVATIVE_FILTER = 10.0


class PID:
    """``gain`` K (negative for a plant whose output falls as its input rises), ``integral_time``
    Ti (``math.inf``: no integral action), ``derivative_time`` Td (0: none), ``setpoint_weight``
    b, ``derivative_filter`` N, ``tracking_time`` Tt of the anti-windup (Ti by default), the first
    output ``u0`` and the bounds ``u_min``/``u_max`` (None: unbounded); ``dt`` is the sample time
    in the times' unit.

    Bumpless start: the first update sets the integral so that, with the setpoint at the
    measurement, the output would be ``u0``; only the error moves it from there. :meth:`track`
    makes an output applied by someone else (a rate limit, an operator) the one it continues from.
    """

    def __init__(self, gain: float = 1.0, integral_time: float = math.inf, derivative_time: float = 0.0, *,
                 setpoint_weight: float = 1.0, derivative_filter: float = DEFAULT_DERIVATIVE_FILTER,
                 tracking_time: float | None = None, u0: float = 0.0, u_min: float | None = None,
                 u_max: float | None = None, dt: float = 1.0) -> None:
        self.gain = _finite(gain, "gain")
        self.integral_time = _positive(integral_time, "integral_time", infinite=True)
        self.derivative_time = _finite(derivative_time, "derivative_time")
        if self.derivative_time < 0.0:
            raise ValueError(f"derivative_time must be >= 0, got {derivative_time!r}")
        self.setpoint_weight = _finite(setpoint_weight, "setpoint_weight")
        self.derivative_filter = _positive(derivative_filter, "derivative_filter")
        self.tracking_time = (self.integral_time if tracking_time is None
                              else _positive(tracking_time, "tracking_time", infinite=True))
        self.u0 = _finite(u0, "u0")
        self.u_min = None if u_min is None else _finite(u_min, "u_min")
        self.u_max = None if u_max is None else _finite(u_max, "u_max")
        if self.u_min is not None and self.u_max is not None and not self.u_min < self.u_max:
            raise ValueError(f"u_min must be below u_max, got u_min={u_min!r}, u_max={u_max!r}")
        self.dt = _positive(dt, "dt")
        filter_time = self.derivative_time / self.derivative_filter
        # The constant factors of the update, once.
        self._d_keep = filter_time / (filter_time + self.dt)
        self._d_gain = self.gain * self.derivative_time / (filter_time + self.dt)
        self._i_gain = self.gain * self.dt / self.integral_time
        self._track_gain = self.dt / self.tracking_time if self._i_gain else 0.0
        self.integral = self.derivative = 0.0
        self.y_prev: float | None = None  # None: not started
        self.u = self.u0

    @property
    def parameters(self) -> dict[str, Any]:
        """The constructor keywords that rebuild this controller as it was made."""
        return dict(gain=self.gain, integral_time=self.integral_time, derivative_time=self.derivative_time,
                    setpoint_weight=self.setpoint_weight, derivative_filter=self.derivative_filter,
                    tracking_time=self.tracking_time, u0=self.u0, u_min=self.u_min, u_max=self.u_max, dt=self.dt)

    def update(self, y: float, yd: float) -> float:
        """The output for the measurement ``y`` and the setpoint ``yd``."""
        gain = self.gain
        if self.y_prev is None:  # the bumpless start
            self.y_prev = y
            self.integral = self.u - gain * (self.setpoint_weight * y - y)
        self.derivative = self._d_keep * self.derivative - self._d_gain * (y - self.y_prev)
        v = gain * (self.setpoint_weight * yd - y) + self.integral + self.derivative
        u = v
        if self.u_max is not None and u > self.u_max:
            u = self.u_max
        if self.u_min is not None and u < self.u_min:
            u = self.u_min
        self.integral += self._i_gain * (yd - y) + self._track_gain * (u - v)
        self.y_prev, self.u = y, u
        return u

    def track(self, u: float, y: float | None = None) -> None:
        """Makes ``u`` the last output, so that the next one continues from it; with ``y``, starts
        again bumplessly from ``u`` at the measurement ``y``."""
        u = float(u)
        if y is None:
            self.integral += u - self.u
        else:
            self.y_prev, self.derivative = float(y), 0.0
            self.integral = u - self.gain * (self.setpoint_weight * float(y) - float(y))
        self.u = u

    def __repr__(self) -> str:
        shown = ", ".join(f"{name}={value!r}" for name, value in self.parameters.items())
        return f"PID({shown})"


class DecentralisedPID:
    """One :class:`PID` per loop of a ``dim``-loop plant, loop i (from 1) driving input i from
    output i. Every keyword of :class:`PID` is one value for every loop, or a sequence of ``dim``;
    ``gain_1``, ``integral_time_2`` … set one loop's, as the tuner searches them."""

    def __init__(self, dim: int, **keywords: Any) -> None:
        if isinstance(dim, bool) or not isinstance(dim, int) or dim < 1:
            raise ValueError(f"dim must be a whole number of loops >= 1, got {dim!r}")
        self.dim = dim
        shared: dict[str, Any] = {}
        own: list[dict[str, Any]] = [{} for _ in range(dim)]
        names = PID().parameters
        for key, value in keywords.items():
            name, _, loop = key.rpartition("_")
            if key in names:
                if isinstance(value, Sequence):
                    if len(value) != dim:
                        raise ValueError(f"{key} has {len(value)} values for {dim} loops")
                    for index, each in enumerate(value):
                        own[index][key] = each
                else:
                    shared[key] = value
            elif name in names and loop.isdigit() and 1 <= int(loop) <= dim:
                own[int(loop) - 1][name] = value
            else:
                raise TypeError(f"DecentralisedPID got an unexpected keyword {key!r}")
        self.keywords = dict(keywords)
        self.loops = [PID(**{**shared, **mine}) for mine in own]

    def update(self, y: Sequence[float], yd: Sequence[float]) -> list[float]:
        return [pid.update(value, target) for pid, value, target in zip(self.loops, y, yd, strict=True)]

    def track(self, u: Sequence[float], y: Sequence[float] | None = None) -> None:
        for index, pid in enumerate(self.loops):
            pid.track(u[index], None if y is None else y[index])

    def __repr__(self) -> str:
        shown = "".join(f", {name}={value!r}" for name, value in self.keywords.items())
        return f"DecentralisedPID({self.dim}{shown})"


def write_pid_file(path: Path, keywords: dict[str, Any]) -> Path:
    """A PID's constructor keywords, one ``name: value`` line each (``null`` for None, ``.inf`` for
    an integral time of infinity), in the YAML subset that :func:`read_pid_file` reads."""
    lines = [f"{name}: {_yaml_number(value)}" for name, value in keywords.items()]
    with replacing(path) as temporary:
        temporary.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return path


def read_pid_file(path: Path) -> dict[str, Any]:
    """The keywords :func:`write_pid_file` wrote (comments and blank lines allowed); a line that is
    not ``name: number`` is a ValueError naming the file and the line."""
    names = PID().parameters
    keywords: dict[str, Any] = {}
    for number, line in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        name, colon, value = (part.strip() for part in text.partition(":"))
        if not colon or name not in names:
            raise ValueError(f"{path}, line {number}: expected one of {', '.join(names)} as 'name: value', "
                             f"got {line.strip()!r}")
        try:
            keywords[name] = None if value in ("null", "~", "") else float(value.replace(".inf", "inf"))
        except ValueError:
            raise ValueError(f"{path}, line {number}: {name}: {value!r} is not a number") from None
    return keywords


def _yaml_number(value: float | None) -> str:
    if value is None:
        return "null"
    return ".inf" if value == math.inf else "-.inf" if value == -math.inf else repr(float(value))


def _finite(value: object, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not math.isfinite(value):
        raise ValueError(f"{name} must be a finite number, got {value!r}")
    return float(value)


def _positive(value: object, name: str, infinite: bool = False) -> float:
    number = float(value) if isinstance(value, numbers.Real) and not isinstance(value, bool) else math.nan
    if not number > 0.0 or (number == math.inf and not infinite):
        raise ValueError(f"{name} must be a number > 0{' (inf allowed)' if infinite else ''}, got {value!r}")
    return number
