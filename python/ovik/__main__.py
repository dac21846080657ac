"""Command line: ``python -m ovik demo``, ``python -m ovik tune`` and ``python -m ovik run``."""

import argparse
import sys


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m ovik", description="ovik command line")
    sub = parser.add_subparsers(dest="command", required=True)
    from ovik import demo
    from ovik.run import cli as run_cli
    from ovik.sim.cli import tune_command as cli

    demo.add_arguments(sub.add_parser("demo", help="run the demonstration"))
    cli.add_arguments(sub.add_parser("tune", help="tune a controller for a plant (writes a parameter file)"))
    run_cli.add_arguments(sub.add_parser("run", help="run a controller on a plant over OPC UA or Modbus TCP"))
    args = parser.parse_args(argv)
    if args.command == "run":
        return run_cli.run(args)
    return demo.run(args) if args.command == "demo" else cli.run(args)


if __name__ == "__main__":
    sys.exit(main())
