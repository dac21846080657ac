"""Command line: ``python -m ovik demo`` and ``python -m ovik tune``."""

import argparse
import sys


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m ovik", description="ovik command line")
    sub = parser.add_subparsers(dest="command", required=True)
    from ovik import demo
    from ovik.sim import cli

    demo.add_arguments(sub.add_parser("demo", help="run the demonstration"))
    cli.add_arguments(sub.add_parser("tune", help="tune a controller for a plant (writes a parameter file)"))
    args = parser.parse_args(argv)
    return demo.run(args) if args.command == "demo" else cli.run(args)


if __name__ == "__main__":
    sys.exit(main())
