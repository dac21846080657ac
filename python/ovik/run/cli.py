"""``python -m ovik run``: a controller on a plant over OPC UA (``opc.tcp://``) or Modbus TCP
(``modbus://host:port[/device]``)."""

import argparse
import logging
import sys
from pathlib import Path
from typing import Any
from urllib.parse import urlsplit

import ovik
from ovik.pid import PID
from ovik.run.controller import CLASSES, from_parameters, pid_from_file
from ovik.run.credentials import PASSWORD_VARIABLE, USERNAME_VARIABLE, read_credentials
from ovik.run.loop import RunConfig, run as run_loop
from ovik.run.safeguards import Safeguards
from ovik.run.transport import Points, Transport


_MISSING_EXTRA = '--endpoint: this protocol needs {library}, installed with pip install "ovik[run]"'


def add_arguments(parser: argparse.ArgumentParser) -> None:
    a = parser.add_argument
    a("--endpoint", required=True, help="opc.tcp://host:port[/path] or modbus://host:port[/device]")
    a("--pv", action="append", required=True, metavar="POINT", help="process value, once per loop")
    a("--mv", action="append", required=True, metavar="POINT", help="manipulated value, once per loop")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--setpoint", action="append", type=float, metavar="VALUE", help="constant setpoint, once per loop")
    where.add_argument("--sp", action="append", metavar="POINT", help="setpoint read from the plant, once per loop")
    a("--mode", metavar="POINT", help="true/nonzero = auto; false/0 = manual (the runner follows the operator's MV)")
    a("--alarm", metavar="POINT", help="set true while the safe MV is applied")
    a("--controller", required=True, choices=sorted(CLASSES))
    a("--config", type=Path, help="parameter file (as load_config_from_yaml reads it; for PID, as ovik.pid.read_pid_file "
                                  "does); not needed with --resume")
    a("--period", type=float, required=True, help="seconds per sample")
    a("--log", type=Path, required=True, help="CSV log to create (appended to with --resume)")
    a("--duration", type=float, help="seconds to run (default: until Ctrl-C or SIGTERM)")
    a("--safe-mv", action="append", type=float, metavar="VALUE",
      help="MV written after --hold-limit bad samples and on stopping, once per loop (default: hold the last MV)")
    a("--hold-limit", type=int, default=5, help="bad samples in a row before the safe MV (default 5)")
    a("--rate-limit", type=float, help="largest MV change per sample (default: none)")
    a("--stale-periods", type=float, default=3.0,
      help="a PV whose source timestamp is older than this many periods is bad (default 3; 0: no test)")
    a("--connection-timeout", type=float, default=10.0,
      help="seconds the connection may fail (nothing read, or writes refused) before stopping (default 10)")
    a("--checkpoint", type=Path, help="pickle of the running controller, rewritten atomically")
    a("--checkpoint-every", type=int, default=100, help="samples between checkpoints (default 100)")
    a("--resume", action="store_true", help="go on from --checkpoint, appending to --log")
    a("--realtime-priority", type=int, metavar="N",
      help="run the loop under real-time scheduling (SCHED_FIFO) at priority N, 1-99; needs CAP_SYS_NICE "
           "or an rtprio limit (default: normal scheduling)")
    a("--credentials", type=Path, help=f"file with username=... and password=... lines "
                                         f"(default: ${USERNAME_VARIABLE}, ${PASSWORD_VARIABLE})")
    a("--security", metavar="POLICY,MODE", help="OPC UA security, e.g. Basic256Sha256,SignAndEncrypt")
    a("--certificate", type=Path, help="client certificate for --security")
    a("--private-key", type=Path, help="client private key for --security")
    a("--server-certificate", type=Path, help="the server's certificate for --security")


def run(args: argparse.Namespace) -> int:
    """Runs the loop; a bad argument is a message and exit status 2, a lost connection status 1."""
    # asyncua warns on every connection without security; the run's own output says what matters.
    logging.getLogger("asyncua").setLevel(logging.ERROR)
    try:
        controller, transport, config = _set_up(args)
        summary = run_loop(controller, transport, config)
    except ValueError as error:
        print(f"python -m ovik run: error: {error}", file=sys.stderr)
        return 2
    except ConnectionError as error:
        print(f"python -m ovik run: {error}", file=sys.stderr)
        return 1
    print(f"stopped ({summary.reason}): {summary.samples} samples, {summary.bad} bad, {summary.held} held, "
          f"{summary.safe} safe, {summary.manual} manual, {summary.overruns} overruns, {summary.lost} lost")
    if summary.reason != "connection lost":
        return 0
    print(f"python -m ovik run: the connection's last failure: {summary.error}", file=sys.stderr)
    return 1


def _set_up(args: argparse.Namespace) -> tuple[Any, Transport, RunConfig]:
    dim = len(args.pv)
    points = Points(pv=tuple(args.pv), mv=tuple(args.mv), sp=tuple(args.sp or ()), mode=args.mode, alarm=args.alarm)
    if args.config is None and not args.resume:
        raise ValueError("--config: a parameter file is needed (or --resume from a checkpoint)")
    if dim > 1 and CLASSES[args.controller] in (ovik.CFDLController, ovik.PFDLController, ovik.FFDLController, PID):
        raise ValueError(f"--pv: {args.controller} is a single-loop controller, given {dim} loops")
    if CLASSES[args.controller] is PID:
        controller, bounds = pid_from_file(args.config)
    else:
        parameters = ovik.load_config_from_yaml(args.config is not None, str(args.config) if args.config else None)
        controller, bounds = from_parameters(args.controller, parameters, dim)
    safeguards = Safeguards(hold_limit=args.hold_limit, safe_mv=tuple(args.safe_mv) if args.safe_mv else None,
                            rate_limit=args.rate_limit, stale_periods=args.stale_periods,
                            connection_timeout=args.connection_timeout)
    config = RunConfig(period=args.period, log=args.log, setpoint=tuple(args.setpoint or ()), duration=args.duration,
                       safeguards=safeguards, bounds=tuple(bounds), checkpoint=args.checkpoint,
                       checkpoint_every=args.checkpoint_every, resume=args.resume,
                       realtime_priority=args.realtime_priority)
    return controller, _transport(args, points), config


def _transport(args: argparse.Namespace, points: Points) -> Transport:
    url = urlsplit(args.endpoint)
    if url.scheme == "modbus":
        try:
            from ovik.run.modbus import ModbusTransport
        except ImportError:
            raise ValueError(_MISSING_EXTRA.format(library="pymodbus")) from None
        device = url.path.strip("/") or "1"
        if url.hostname is None or url.port is None or not device.isdigit():
            raise ValueError(f"--endpoint: expected modbus://host:port[/device], got {args.endpoint!r}")
        return ModbusTransport(url.hostname, url.port, points, device_id=int(device))
    if url.scheme != "opc.tcp":
        raise ValueError(f"--endpoint: expected opc.tcp://... or modbus://..., got {args.endpoint!r}")
    try:
        from ovik.run.opcua import OpcUaTransport, Security
    except ImportError:
        raise ValueError(_MISSING_EXTRA.format(library="asyncua")) from None
    username, password = read_credentials(args.credentials)
    security = None
    if args.security is not None:
        policy, _, mode = args.security.partition(",")
        if args.certificate is None or args.private_key is None:
            raise ValueError("--security: needs --certificate and --private-key")
        security = Security(policy, mode or "SignAndEncrypt", str(args.certificate), str(args.private_key),
                            str(args.server_certificate) if args.server_certificate else None)
    return OpcUaTransport(args.endpoint, points, username=username, password=password, security=security)
