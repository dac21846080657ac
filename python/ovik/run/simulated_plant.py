"""A plant simulated behind an OPC UA server, for trying the runner (and its safeguards) without a
plant: y(k+1) = a·y(k) + b·u(k) stepped once per period, with faults injected on demand.

Nodes (namespace 2): ``PV`` (Double), ``MV`` (Double, written by the runner or an operator), ``SP``
(Double), ``AUTO`` (Boolean, true = the runner controls) and ``ALARM`` (Boolean, set by the runner)."""

import asyncio
import datetime
import itertools
import math
import random
import signal
import socket
import threading
import time
from collections.abc import Coroutine
from pathlib import Path
from typing import Any

from asyncua import Node, Server, ua
from asyncua.server.user_managers import User, UserRole

NODES = {"PV": 0.0, "MV": 0.0, "SP": 1.0, "AUTO": True, "ALARM": False}
FAULTS = ("nan", "bad", "stale", "huge", "frozen")
# The server's application URI, which its certificate must name.
APPLICATION_URI = "urn:ovik:simulated-plant"


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port: int = probe.getsockname()[1]
        return port


class SimulatedPlant:
    """Serves the plant on ``opc.tcp://127.0.0.1:<port>`` from a thread of its own; use as a
    context manager (or ``start`` / ``stop``)."""

    def __init__(self, period: float, a: float = 0.9, b: float = 0.1, port: int | None = None,
                 users: dict[str, str] | None = None, certificate: tuple[Path, Path] | None = None,
                 noise: float = 0.0, seed: int = 0) -> None:
        """``users``: names and passwords that may log in (default: anyone, anonymously).
        ``certificate``: the server's certificate (naming ``APPLICATION_URI``) and private key; the
        server then accepts only Basic256Sha256 with signing and encryption. ``noise``: the
        standard deviation of the measurement noise on PV (default none), drawn from ``seed``."""
        self.period, self.a, self.b, self.noise = period, a, b, noise
        self._random = random.Random(seed)
        self._users, self._certificate = users, certificate
        self.port = port or free_port()
        self.endpoint = f"opc.tcp://127.0.0.1:{self.port}"
        self.y = 0.0
        self.steps = 0
        self._last_published = 0.0  # before a fault: what a frozen sensor goes on showing
        self._faults: list[tuple[str, int]] = []
        self._refusing = 0
        self._variables: dict[str, Node] = {}
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, name="simulated-plant", daemon=True)
        self._server: Server | None = None
        self._stepping: asyncio.Task[None] | None = None

    def __enter__(self) -> "SimulatedPlant":
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    @staticmethod
    def node(name: str) -> str:
        return f"ns=2;s={name}"

    def start(self) -> None:
        self._thread.start()
        self._call(self._serve())

    def stop(self) -> None:
        """Stops the server and its thread."""
        if self._thread.is_alive():
            self._call(self._shut())
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(5)
        self._loop.close()

    def restart(self, outage: float) -> None:
        """Stops serving, waits ``outage`` seconds and serves again on the same port; the plant
        goes on stepping meanwhile."""
        self._call(self._restart(outage))

    def stall(self, seconds: float) -> None:
        """The server (and the plant) stops answering for ``seconds``, its connections open, as a
        machine that hangs."""
        self._call(self._stall(seconds))

    def reset(self) -> None:
        """The plant at rest: PV = MV = 0, SP = 1, AUTO true, ALARM false, no faults pending, MV
        writable."""
        self._call(self._reset())

    def inject(self, fault: str, samples: int) -> None:
        """PV is published NaN (``"nan"``), with a Bad status (``"bad"``), with a source timestamp a
        minute old (``"stale"``), as 1e300 (``"huge"``: a broken transmitter's finite value) or as
        the last value before the fault, freshly stamped (``"frozen"``: a sensor stuck) for the
        next ``samples`` plant steps."""
        if fault not in FAULTS:
            raise ValueError(f"fault must be one of {FAULTS}, got {fault!r}")
        self._call(self._inject(fault, samples))

    def refuse_writes(self, samples: int) -> None:
        """MV refuses the clients' writes (BadNotWritable: read only to them, as when an operator
        station holds it) for the next ``samples`` plant steps."""
        self._call(self._refuse_writes(samples))

    def read(self, name: str) -> Any:
        return self._call(self._read(name))

    def write(self, name: str, value: Any) -> None:
        self._call(self._write(name, value))

    def _call(self, work: Coroutine[Any, Any, Any]) -> Any:
        return asyncio.run_coroutine_threadsafe(work, self._loop).result(30)

    async def _inject(self, fault: str, samples: int) -> None:
        self._faults.append((fault, samples))

    async def _refuse_writes(self, samples: int) -> None:
        self._refusing = samples
        await self._variables["MV"].set_writable(samples <= 0)

    async def _serve(self) -> None:
        server = Server(user_manager=_Users(self._users) if self._users is not None else None)
        await server.init()
        server.set_endpoint(self.endpoint)
        if self._certificate is None:
            server.set_security_policy([ua.SecurityPolicyType.NoSecurity])
        else:
            await server.set_application_uri(APPLICATION_URI)
            await server.load_certificate(str(self._certificate[0]))
            await server.load_private_key(str(self._certificate[1]))
            server.set_security_policy([ua.SecurityPolicyType.Basic256Sha256_SignAndEncrypt])
        if self._users is not None:
            server.set_security_IDs(["Username"])
        await server.register_namespace(APPLICATION_URI)
        plant = await server.nodes.objects.add_object(ua.NodeId("Plant", 2), "Plant")
        for name, value in NODES.items():
            variable = await plant.add_variable(ua.NodeId(name, 2), name, value)
            await variable.set_writable()
            self._variables[name] = variable
        await server.start()
        self._server = server
        await self._publish(self.y, ua.StatusCode(ua.StatusCodes.Good), _now())
        self._stepping = asyncio.create_task(self._step_forever())

    async def _restart(self, outage: float) -> None:
        assert self._server is not None
        await self._server.stop()
        await asyncio.sleep(outage)
        await self._server.start()

    async def _stall(self, seconds: float) -> None:
        time.sleep(seconds)  # blocking on purpose: nothing on this loop runs meanwhile

    async def _reset(self) -> None:
        self._faults, self.y, self._last_published = [], 0.0, 0.0
        await self._refuse_writes(0)
        for name, value in NODES.items():
            await self._write(name, value)

    async def _shut(self) -> None:
        if self._stepping is not None:
            self._stepping.cancel()
        if self._server is not None:
            await self._server.stop()

    async def _step_forever(self) -> None:
        start = asyncio.get_running_loop().time()
        while True:
            self.steps += 1
            await asyncio.sleep(max(0.0, start + self.steps * self.period - asyncio.get_running_loop().time()))
            u = await self._read("MV")
            self.y = self.a * self.y + self.b * (u if math.isfinite(u) else 0.0)
            measured = self.y + self._random.gauss(0.0, self.noise) if self.noise else self.y
            await self._publish(*self._faulted(measured))
            if self._refusing:
                await self._refuse_writes(self._refusing - 1)

    def _faulted(self, y: float) -> tuple[float, ua.StatusCode, datetime.datetime]:
        good, now = ua.StatusCode(ua.StatusCodes.Good), _now()
        if not self._faults:
            self._last_published = y
            return y, good, now
        fault, left = self._faults[0]
        self._faults = [(fault, left - 1)] + self._faults[1:] if left > 1 else self._faults[1:]
        if fault == "nan":
            return math.nan, good, now
        if fault == "bad":
            return y, ua.StatusCode(ua.StatusCodes.BadSensorFailure), now
        if fault == "huge":
            return 1e300, good, now
        if fault == "frozen":
            return self._last_published, good, now
        return y, good, now - datetime.timedelta(minutes=1)

    async def _publish(self, y: float, status: ua.StatusCode, stamp: datetime.datetime) -> None:
        assert self._server is not None
        value = ua.DataValue(ua.Variant(y, ua.VariantType.Double), StatusCode=status, SourceTimestamp=stamp)
        await self._server.write_attribute_value(ua.NodeId("PV", 2), value)

    async def _read(self, name: str) -> Any:
        assert self._server is not None
        return self._server.read_attribute_value(ua.NodeId(name, 2)).Value.Value

    async def _write(self, name: str, value: Any) -> None:
        assert self._server is not None
        kind = ua.VariantType.Boolean if isinstance(value, bool) else ua.VariantType.Double
        await self._server.write_attribute_value(ua.NodeId(name, 2), ua.DataValue(ua.Variant(value, kind),
                                                                                  SourceTimestamp=_now()))


class _Users:
    """asyncua asks its user manager for ``get_user``; anything with that method will do."""

    def __init__(self, users: dict[str, str]) -> None:
        self.users = users

    def get_user(self, iserver: Any, username: str | None = None, password: str | None = None,
                 certificate: Any = None) -> User | None:
        known = username is not None and self.users.get(username) == password
        return User(role=UserRole.User) if known else None


def _now() -> datetime.datetime:
    return datetime.datetime.now(datetime.UTC)


# What ``--faults`` does to the plant, every 30 s: (second, what is said, what is done).
TIMELINE: tuple[tuple[float, str, Any], ...] = (
    (5.0, "the sensor fails: PV is NaN for 10 samples", lambda plant: plant.inject("nan", 10)),
    (10.0, "the server goes away for 2 s", lambda plant: plant.restart(2.0)),
    (16.0, "MV is read only for 30 samples (an operator station holds it)", lambda plant: plant.refuse_writes(30)),
    (21.0, "PV is stuck at its last value for 40 samples", lambda plant: plant.inject("frozen", 40)),
    (26.0, "PV reads 1e300 for 10 samples (a broken transmitter)", lambda plant: plant.inject("huge", 10)),
)
CYCLE = 30.0


def play(plant: SimulatedPlant, stop: threading.Event) -> None:
    """Does the timeline's faults to ``plant``, saying each on stdout, until ``stop`` is set."""
    start = time.monotonic()
    for cycle in itertools.count():
        for second, said, action in TIMELINE:
            if stop.wait(max(0.0, start + cycle * CYCLE + second - time.monotonic())):
                return
            print(f"plant at {time.monotonic() - start:.1f} s: {said}", flush=True)
            action(plant)


def main() -> None:
    import argparse
    import logging

    parser = argparse.ArgumentParser(prog="python -m ovik.run.simulated_plant",
                                     description="serve a simulated plant over OPC UA on 127.0.0.1 until Ctrl-C")
    parser.add_argument("--port", type=int, default=4840)
    parser.add_argument("--period", type=float, default=0.05, help="seconds per plant step (default 0.05)")
    parser.add_argument("--noise", type=float, default=0.0, help="standard deviation of PV's noise (default none)")
    parser.add_argument("--faults", action="store_true",
                        help="every 30 s: a failed sensor, a 2 s outage, MV read only, a frozen PV and a huge PV")
    args = parser.parse_args()
    # asyncua warns of every endpoint without security: this plant has none, on purpose.
    logging.getLogger("asyncua").setLevel(logging.ERROR)
    stop = threading.Event()
    with SimulatedPlant(args.period, port=args.port, noise=args.noise) as plant:
        print(f"serving {plant.endpoint}: nodes {', '.join(plant.node(name) for name in NODES)}", flush=True)
        faults = threading.Thread(target=play, args=(plant, stop), daemon=True)
        if args.faults:
            faults.start()
        try:
            signal.signal(signal.SIGTERM, lambda *_: stop.set())
            while not stop.wait(3600):
                pass
        except KeyboardInterrupt:
            pass
        finally:
            stop.set()
            if faults.is_alive():
                faults.join(10)


if __name__ == "__main__":
    main()
