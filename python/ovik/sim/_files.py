"""Writing a file so that it is either complete or untouched."""

import contextlib
import os
import secrets
from collections.abc import Iterator
from pathlib import Path

__all__: list[str] = []


@contextlib.contextmanager
def replacing(path: Path) -> Iterator[Path]:
    """A new temporary path in ``path``'s folder (same suffix) to write; it replaces ``path`` when
    the block ends without an exception, and is removed otherwise."""
    temporary = path.with_name(f".{path.stem}.{os.getpid()}.{secrets.token_hex(4)}{path.suffix}")
    # Created here, as the file it replaces would be: the user's umask sets its permissions.
    os.close(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
    try:
        yield temporary
        os.replace(temporary, path)
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise
