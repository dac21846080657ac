"""The command line's ``tune`` command, and its ``--data`` path from a logged loop."""

__all__: list[str] = []
