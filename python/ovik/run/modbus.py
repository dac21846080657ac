"""The Modbus TCP transport (pymodbus). A point is ``TABLE:ADDRESS[:TYPE[:SCALE[:OFFSET]]]``:
TABLE ``hr`` (holding registers), ``ir`` (input registers, read only), ``co`` (coils) or ``di``
(discrete inputs, read only); TYPE ``int16``, ``uint16`` (default) or ``float32`` (two registers,
high word first); the value is raw·SCALE + OFFSET. Modbus has no status or timestamps: a sample is
good unless it is not finite or its read is refused. ``connect`` reads PV, SP and the mode once
and refuses a point the server does not have."""

import math
import struct
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

from pymodbus.client import AsyncModbusTcpClient
from pymodbus.exceptions import ModbusException

from ovik.run.transport import Points, Reading, Sample, TransportError, WriteRefused

_TABLES = ("hr", "ir", "co", "di")
_TYPES = {"int16": 1, "uint16": 1, "float32": 2}
# The raw values each type holds; a float32 beyond them would be infinite.
_FLOAT32_MAX = 3.4028234663852886e38
_RAW_RANGES = {"int16": (-32768, 32767), "uint16": (0, 65535), "float32": (-_FLOAT32_MAX, _FLOAT32_MAX)}
# Modbus addresses a table's registers with 16 bits; a type may span several.
_LAST_ADDRESS = 65535
# A server's exception codes, as the protocol names them.
_EXCEPTIONS = {1: "illegal function", 2: "illegal data address", 3: "illegal data value", 4: "server device failure",
               6: "server device busy", 10: "gateway path unavailable", 11: "gateway target device failed to respond"}
# Those that say a point is not there: a table the device does not serve, an address outside it.
_MISSING = {code: _EXCEPTIONS[code] for code in (1, 2)}


@dataclass(frozen=True)
class Register:
    table: str
    address: int
    kind: str = "uint16"
    scale: float = 1.0
    offset: float = 0.0

    @classmethod
    def parse(cls, text: str) -> "Register":
        parts = text.split(":")
        try:
            table, address, *rest = parts
            register = cls(table, int(address), *rest[:1], *map(float, rest[1:]))  # type: ignore[arg-type]
        except (ValueError, TypeError):
            register = None
        if register is None or register.table not in _TABLES or register.kind not in _TYPES \
                or not 0 <= register.address <= _LAST_ADDRESS + 1 - _TYPES[register.kind] \
                or not (math.isfinite(register.scale) and register.scale != 0 and math.isfinite(register.offset)):
            raise ValueError(f"{text!r} is not a Modbus point (TABLE:ADDRESS[:TYPE[:SCALE[:OFFSET]]], "
                             "e.g. \"hr:0\", \"ir:4:float32\", \"hr:2:int16:0.01\")")
        return register

    def value(self, words: Sequence[int]) -> float:
        if self.kind == "float32":
            raw: float = struct.unpack(">f", struct.pack(">HH", *words))[0]
        else:
            raw = words[0] - 65536 if self.kind == "int16" and words[0] >= 32768 else words[0]
        return raw * self.scale + self.offset

    def words(self, value: float) -> list[int]:
        """The words that hold ``value`` (rounded to the register's resolution); a ``ValueError``
        when its type would saturate, since the plant would then get another value than the one
        logged."""
        raw = (value - self.offset) / self.scale
        low_end, high_end = _RAW_RANGES[self.kind]
        held = raw if self.kind == "float32" or not math.isfinite(raw) else round(raw)
        if not low_end <= held <= high_end:
            ends = sorted(end * self.scale + self.offset for end in (low_end, high_end))
            raise ValueError(f"it holds {ends[0]!r} to {ends[1]!r}")
        if self.kind == "float32":
            high, low = struct.unpack(">HH", struct.pack(">f", raw))
            return [high, low]
        return [int(held) & 0xFFFF]


class ModbusTransport:
    def __init__(self, host: str, port: int, points: Points, *, device_id: int = 1, timeout: float = 1.0) -> None:
        self.host, self.port, self.device_id, self.timeout = host, port, device_id, timeout
        self._named = [(argument, text, _parsed(argument, text)) for argument, text in points.named()]
        for argument, _, register in self._named:
            if argument in ("--mv", "--alarm") and register.table not in ("hr", "co"):
                raise ValueError(f"{argument}: {register.table!r} is read only; write to holding registers or coils")
        self._pv, self._sp, self._mv, modes = ([r for a, _, r in self._named if a == argument]
                                               for argument in ("--pv", "--sp", "--mv", "--mode"))
        self._mode = modes[0] if modes else None
        self._written = [named for named in self._named if named[0] in ("--mv", "--alarm")]
        self.points = points
        self._client: AsyncModbusTcpClient | None = None

    async def connect(self) -> None:
        client = AsyncModbusTcpClient(self.host, port=self.port, timeout=self.timeout, retries=0)
        try:
            connected = await client.connect()
        except (OSError, ModbusException) as error:
            raise TransportError(str(error)) from None
        if not connected:
            client.close()
            raise TransportError(f"no Modbus server at {self.host}:{self.port}")
        self._client = client
        try:
            await self._check_points()
        except BaseException:
            await self.close()
            raise

    async def _check_points(self) -> None:
        """Every point the loop reads to control exists: a server answers a read of an address (or a
        table) it does not have with an exception, at every sample; that is a wrong point, not bad
        data. MV and the alarm are left to their writes: some devices take writes to a register
        they do not let a client read."""
        for argument, text, register in (named for named in self._named if named[0] in ("--pv", "--sp", "--mode")):
            response = await self._request(register)
            code = _exception_code(response)
            if code in _MISSING:
                raise ValueError(f"{argument}: the server has no {text!r} ({_MISSING[code]})")

    async def _request(self, register: Register) -> Any:
        client = self._client
        if client is None:
            raise TransportError("not connected")
        read = {"hr": client.read_holding_registers, "ir": client.read_input_registers,
                "co": client.read_coils, "di": client.read_discrete_inputs}[register.table]
        try:
            return await read(register.address, count=_TYPES[register.kind], device_id=self.device_id)
        except (OSError, ModbusException) as error:
            raise TransportError(str(error)) from None

    async def _read(self, register: Register) -> Sample:
        response = await self._request(register)
        if _exception_code(response) is not None:
            return Sample(math.nan, good=False)
        if register.table in ("co", "di"):
            return Sample(float(response.bits[0]))
        return Sample(register.value(response.registers))

    async def read(self) -> Reading:
        return Reading(pv=tuple([await self._read(r) for r in self._pv]), sp=tuple([await self._read(r) for r in self._sp]),
                       mv=tuple([await self._read(r) for r in self._mv]),
                       mode=await self._read(self._mode) if self._mode else None)

    async def write(self, mv: Sequence[float], alarm: bool | None) -> None:
        """Writes every point, then raises the first refusal: an MV refused does not keep the
        alarm from going up."""
        values = [*mv, *((float(alarm),) if alarm is not None else ())]
        # zip drops the alarm's value when there is no alarm point, and the point when there is no value.
        refused = []
        for (argument, text, register), value in zip(self._written, values):
            try:
                await self._write(argument, text, register, value)
            except WriteRefused as error:
                refused.append(error)
        if refused:
            raise WriteRefused(str(refused[0]), tuple(a for error in refused for a in error.arguments))

    async def _write(self, argument: str, text: str, register: Register, value: float) -> None:
        """Writes one point; raises ``WriteRefused`` when the server refuses the value, or when the
        register cannot hold it (then it is not written)."""
        client = self._client
        if client is None:
            raise TransportError("not connected")
        try:
            words = _words(text, register, value) if register.table == "hr" else []
        except ValueError as error:
            raise WriteRefused(f"{argument}: {error}; not written", (argument,)) from None
        try:
            if register.table == "co":
                response = await client.write_coil(register.address, value != 0, device_id=self.device_id)
            else:
                response = await client.write_registers(register.address, words, device_id=self.device_id)
        except (OSError, ModbusException) as error:
            raise TransportError(str(error)) from None
        code = _exception_code(response)
        if code is not None:
            answer = _EXCEPTIONS.get(code, f"exception {code}")
            raise WriteRefused(f"{argument}: the server refused {value!r} for {text!r} ({answer})", (argument,))

    def check_holds(self, argument: str, mv: Sequence[float]) -> None:
        """Raises a ``ValueError`` naming ``argument`` when an MV register cannot hold its loop's
        value of ``mv`` (the safe MV, say): known before connecting, it need not wait for the
        moment the plant needs it."""
        for (_, text, register), value in zip((named for named in self._written if named[0] == "--mv"), mv):
            if register.table == "hr":
                try:
                    _words(text, register, value)
                except ValueError as error:
                    raise ValueError(f"{argument}: {error}") from None

    async def close(self) -> None:
        client, self._client = self._client, None
        if client is not None:
            client.close()


def _words(text: str, register: Register, value: float) -> list[int]:
    try:
        return register.words(value)
    except ValueError as error:
        raise ValueError(f"{text!r} cannot hold {value!r} ({error})") from None


def _exception_code(response: Any) -> int | None:
    """The code of the server's exception, ``None`` for an answer. The response is typed ``Any``:
    pymodbus names its classes differently in each release, and only an exception has a code."""
    if not response.isError():
        return None
    code: int = response.exception_code
    return code


def _parsed(argument: str, text: str) -> Register:
    try:
        return Register.parse(text)
    except ValueError as error:
        raise ValueError(f"{argument}: {error}") from None
