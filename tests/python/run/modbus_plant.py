"""A plant behind a real pymodbus TCP server on 127.0.0.1, for the Modbus tests.

The server is built on pymodbus's device model (``SimDevice``/``SimData``), which pymodbus 3.13 to
3.17 serve alike and which replaces the datastore contexts that 3.17 deprecates; its ``action`` is
where faults are injected on the server's side."""

import asyncio
import math
import threading

from pymodbus.client import AsyncModbusTcpClient
from pymodbus.constants import ExcCodes
from pymodbus.server import ModbusTcpServer
from pymodbus.simulator import DataType, SimData, SimDevice

from ovik.run.modbus import Register
from ovik.run.simulated_plant import free_port

# The server's holding registers: addresses 0 to 15 (coils and discrete inputs read them as bits).
REGISTERS = 16
# Modbus function code 16: write multiple registers, the transport's write of a register point.
_WRITE_REGISTERS = 16


class ModbusPlant:
    """y(k+1) = 0.9·y(k) + 0.1·u(k) behind a pymodbus TCP server: PV at holding registers 0–1 and
    MV at 2–3, both float32 high word first, device 1. The plant steps as a client of its own
    server, so only the protocol stands between it and the runner."""

    PV, MV = Register.parse("hr:0:float32"), Register.parse("hr:2:float32")

    def __init__(self, period):
        self.period, self.port = period, free_port()
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.mv = math.nan
        self.refusing = False
        """True: the server answers every write to MV with "illegal data value", as a device does
        to a value it will not take."""
        self.writes: list[tuple[int, list[int]]] = []
        """Every register write the server took from a client other than the plant: (address, words)."""

    async def _listen(self):
        device = SimDevice(id=1, simdata=[SimData(0, count=REGISTERS, datatype=DataType.REGISTERS)],
                           action=self._answer)
        self.server = ModbusTcpServer(device, address=("127.0.0.1", self.port))
        await self.server.listen()

    async def _answer(self, function_code, start_address, address, count, registers, written):
        if function_code != _WRITE_REGISTERS or address == self.PV.address:
            return None
        if self.refusing and address == self.MV.address:
            return ExcCodes.ILLEGAL_VALUE
        self.writes.append((address, list(written)))
        return None

    async def _step_forever(self):
        client = AsyncModbusTcpClient("127.0.0.1", port=self.port)
        await client.connect()
        y = 0.0
        try:
            while True:
                await asyncio.sleep(self.period)
                self.mv = self.MV.value((await client.read_holding_registers(2, count=2)).registers)
                y = 0.9 * y + 0.1 * (self.mv if math.isfinite(self.mv) else 0.0)
                await client.write_registers(0, self.PV.words(y))
        finally:
            client.close()

    def __enter__(self):
        self.thread.start()
        asyncio.run_coroutine_threadsafe(self._listen(), self.loop).result(10)
        self.stepping = asyncio.run_coroutine_threadsafe(self._step_forever(), self.loop)
        return self

    def __exit__(self, *exc):
        self.stepping.cancel()
        asyncio.run_coroutine_threadsafe(self.server.shutdown(), self.loop).result(10)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)
