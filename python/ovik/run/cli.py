"""``python -m ovik run``: a controller on a plant over OPC UA (``opc.tcp://``) or Modbus TCP
(``modbus://host:port[/device]``)."""

import argparse
import logging
import sys
from pathlib import Path
from typing import Any
from urllib.parse import urlsplit

import ovik
from ovik import _parameter_check
from ovik.pid import PID
from ovik.run.config import RunConfig
from ovik.run.controller import CLASSES, from_parameters, pid_from_file
from ovik.run.credentials import PASSWORD_VARIABLE, USERNAME_VARIABLE, exposure_warning, read_credentials
from ovik.run.loop import run as run_loop
from ovik.run.safeguards import Safeguards
from ovik.run.transport import Points, Transport


_MISSING_EXTRA = '--endpoint: this protocol needs {library}, installed with pip install "ovik[run]"'
# The options of an OPC UA connection's security and login, which a Modbus TCP connection has not.
_OPC_UA_ONLY = ("--security", "--certificate", "--private-key", "--server-certificate", "--credentials",
                "--allow-plaintext-password")


def add_arguments(parser: argparse.ArgumentParser) -> None:
    a = parser.add_argument
    a("--endpoint", required=True, help="opc.tcp://host:port[/path] or modbus://host:port[/device]")
    a("--pv", action="append", required=True, metavar="POINT", help="process value, once per loop")
    a("--mv", action="append", required=True, metavar="POINT", help="manipulated value, once per loop")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--setpoint", action="append", type=float, metavar="VALUE", help="constant setpoint, once per loop")
    where.add_argument("--sp", action="append", metavar="POINT", help="setpoint read from the plant, once per loop")
    a("--mode", metavar="POINT", help="true/nonzero = auto; false/0 = manual (the runner follows the operator's MV)")
    a("--alarm", metavar="POINT",
      help="set true while the safe MV is applied or MV's writes are refused, and at a stop for a failure")
    a("--controller", required=True, choices=sorted(CLASSES))
    a("--config", type=Path, help="parameter file (as load_config_from_yaml reads it, but refusing a key it does not "
                                  "know and a number that is not finite; for PID, as ovik.pid.read_pid_file reads it); "
                                  "not needed with --resume")
    a("--allow-unknown-keys", action="store_true", help="ignore keys of --config that the format does not know")
    a("--period", type=float, required=True, help="seconds per sample")
    a("--log", type=Path, required=True, help="CSV log to create (appended to with --resume)")
    a("--duration", type=float, help="seconds to run (default: until Ctrl-C or SIGTERM)")
    a("--safe-mv", action="append", type=float, metavar="VALUE",
      help="MV written after --hold-limit bad samples and on stopping, once per loop (default: hold the last MV)")
    a("--hold-limit", type=int, default=5, help="bad samples in a row before the safe MV (default 5)")
    a("--pv-limits", action="append", nargs=2, type=float, metavar=("LO", "HI"),
      help="a PV outside LO..HI is bad data, once per loop (default: any finite PV)")
    a("--frozen-after", type=int, metavar="N",
      help="N samples in a row with exactly the same PV are bad data (default: no test)")
    a("--rate-limit", type=float, help="largest MV change per sample (default: none)")
    a("--stale-periods", type=float, default=3.0,
      help="a PV whose source timestamp is older than this many periods is bad (default 3; 0: no test)")
    a("--connection-timeout", type=float, default=10.0,
      help="seconds the connection may stay lost, or its writes refused, before stopping (default 10)")
    a("--checkpoint", type=Path, help="pickle of the running controller, rewritten atomically")
    a("--checkpoint-every", type=int, default=100, help="samples between checkpoints (default 100)")
    a("--resume", action="store_true", help="go on from --checkpoint, appending to --log")
    a("--quiet", action="store_true", help="no event lines and no status line on stderr")
    a("--realtime-priority", type=int, metavar="N",
      help="run the loop under real-time scheduling (SCHED_FIFO) at priority N, 1-99; needs CAP_SYS_NICE "
           "or an rtprio limit (default: normal scheduling)")
    a("--credentials", type=Path, help=f"file with username=... and password=... lines "
                                         f"(default: ${USERNAME_VARIABLE}, ${PASSWORD_VARIABLE})")
    a("--security", metavar="POLICY,MODE", help="OPC UA security, e.g. Basic256Sha256,SignAndEncrypt")
    a("--certificate", type=Path, help="client certificate for --security")
    a("--private-key", type=Path, help="client private key for --security")
    a("--server-certificate", type=Path,
      help="the server's certificate for --security (default: accept any, so the server is not authenticated)")
    a("--allow-plaintext-password", action="store_true",
      help="send the password even without --security POLICY,SignAndEncrypt, where it may cross the network in "
           "clear text (default: refused)")


def run(args: argparse.Namespace) -> int:
    """Runs the loop; a bad argument is a message and exit status 2; a run stopped by a failure (a
    lost connection, writes refused, a log or checkpoint that could not be written) or a safe MV
    that could not be written at the stop, status 1."""
    # asyncua warns on every connection without security, pymodbus prints a line at each failed
    # connection or request; the run's own output says what matters.
    logging.getLogger("asyncua").setLevel(logging.ERROR)
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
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
          f"{summary.safe} safe, {summary.manual} manual, {summary.overruns} overruns, {summary.lost} lost, "
          f"{summary.refused} refused")
    failures = [*([f"the connection's last failure: {summary.error}"] if summary.reason in ("connection lost",
                                                                                          "writes refused") else []),
                *(error for error in (summary.log_error, summary.checkpoint_error, summary.safe_error)
                  if error is not None)]
    for failure in failures:
        print(f"python -m ovik run: {failure}", file=sys.stderr)
    return 1 if failures else 0


def _set_up(args: argparse.Namespace) -> tuple[Any, Transport, RunConfig]:
    dim = len(args.pv)
    points = Points(pv=tuple(args.pv), mv=tuple(args.mv), sp=tuple(args.sp or ()), mode=args.mode, alarm=args.alarm)
    if args.config is None and not args.resume:
        raise ValueError("--config: a parameter file is needed (or --resume from a checkpoint)")
    if dim > 1 and CLASSES[args.controller] in (ovik.CFDLController, ovik.PFDLController, ovik.FFDLController, PID):
        raise ValueError(f"--pv: {args.controller} is a single-loop controller, given {dim} loops")
    if CLASSES[args.controller] is not PID and args.config is not None:
        try:
            _parameter_check.check(str(args.config), args.allow_unknown_keys)
        except ValueError as error:
            raise ValueError(f"--config: {args.config}: {error}") from None
    if CLASSES[args.controller] is PID:
        controller, bounds = pid_from_file(args.config)
    else:
        parameters = ovik.load_config_from_yaml(args.config is not None, str(args.config) if args.config else None)
        controller, bounds = from_parameters(args.controller, parameters, dim)
    safeguards = Safeguards(hold_limit=args.hold_limit, safe_mv=tuple(args.safe_mv) if args.safe_mv else None,
                            rate_limit=args.rate_limit, stale_periods=args.stale_periods,
                            frozen_after=args.frozen_after, connection_timeout=args.connection_timeout)
    config = RunConfig(period=args.period, log=args.log, setpoint=tuple(args.setpoint or ()), duration=args.duration,
                       safeguards=safeguards, bounds=tuple(bounds),
                       pv_limits=tuple(map(tuple, args.pv_limits)) if args.pv_limits else None,
                       checkpoint=args.checkpoint, checkpoint_every=args.checkpoint_every, resume=args.resume,
                       realtime_priority=args.realtime_priority, quiet=args.quiet)
    return controller, _transport(args, points), config


def _transport(args: argparse.Namespace, points: Points) -> Transport:
    url = urlsplit(args.endpoint)
    if url.scheme == "modbus":
        for option in _OPC_UA_ONLY:
            if getattr(args, option[2:].replace("-", "_")) not in (None, False):
                raise ValueError(f"{option}: Modbus TCP has no security or login; this option is for opc.tcp:// "
                                 "endpoints")
        try:
            from ovik.run.modbus import ModbusTransport
        except ImportError:
            raise ValueError(_MISSING_EXTRA.format(library="pymodbus")) from None
        device = url.path.strip("/") or "1"
        if url.hostname is None or url.port is None or not device.isdigit():
            raise ValueError(f"--endpoint: expected modbus://host:port[/device], got {args.endpoint!r}")
        transport = ModbusTransport(url.hostname, url.port, points, device_id=int(device))
        if args.safe_mv:
            transport.check_holds("--safe-mv", args.safe_mv)
        return transport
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
    encrypted = security is not None and security.mode == "SignAndEncrypt"
    if password is not None and not encrypted and not args.allow_plaintext_password:
        source = "--credentials" if args.credentials is not None else f"${PASSWORD_VARIABLE}"
        raise ValueError(f"{source}: the password may cross the network in clear text without --security "
                         "POLICY,SignAndEncrypt; --allow-plaintext-password sends it anyway")
    if args.credentials is not None and (warning := exposure_warning(args.credentials)):
        _warn(warning)
    if security is not None and security.server_certificate is None:
        _warn("--security without --server-certificate: any certificate the server presents is accepted, so "
              "the server is not authenticated")
    return OpcUaTransport(args.endpoint, points, username=username, password=password, security=security)


def _warn(text: str) -> None:
    print(f"python -m ovik run: warning: {text}", file=sys.stderr)
