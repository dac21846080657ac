"""The demonstration: PFDL initial estimates from classical tuning data."""

import argparse

import ovik


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--order", type=int, default=3, help="PFDL pseudo-order (1 to 3)")


def run(args: argparse.Namespace) -> int:
    ts = 0.5
    rows = [
        ("A: PID kp=2, ti=4, td=1", ovik.pid_to_pfdl(2.0, 4.0, 1.0, ts, order=args.order)),
        ("B: Z-N curve k=1.2, tau=1, delay=1", ovik.zn_response_to_pfdl(1.2, 1.0, 1.0, ts, order=args.order)),
        ("C: critical ku=5, tu=2", ovik.critical_proportional_to_pfdl(5.0, 2.0, ts, order=args.order)),
    ]
    print(f"PFDL pseudo-gradient initial vectors (ts = {ts}, order = {args.order})")
    for label, psi in rows:
        print(f"  {label:<38} {[round(v, 6) for v in psi]}")
    return 0
