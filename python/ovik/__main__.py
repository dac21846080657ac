"""Command line: ``python -m ovik demo``."""

import argparse
import sys


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m ovik", description="ovik command line")
    sub = parser.add_subparsers(dest="command", required=True)
    demo = sub.add_parser("demo", help="run the demonstration")
    from ovik import demo as demo_module

    demo_module.add_arguments(demo)
    args = parser.parse_args(argv)
    return demo_module.run(args)


if __name__ == "__main__":
    sys.exit(main())
