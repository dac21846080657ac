"""Writing a file so that it is either complete or untouched: a temporary file in the same folder,
renamed over the old one only when it is whole."""

import contextlib
import errno
import os
import secrets
from collections.abc import Iterator
from pathlib import Path

__all__: list[str] = []


@contextlib.contextmanager
def replacing(path: Path, *, durable: bool = False, mode: int = 0o666) -> Iterator[Path]:
    """A new temporary path in ``path``'s folder (same suffix) to write; it replaces ``path`` when
    the block ends without an exception, and is removed otherwise. ``durable`` flushes the file and
    the folder to disk, so that a power cut leaves the old file or the new one, never half of one.
    ``mode`` is the new file's permissions before the umask."""
    if path.is_dir():  # named now: the rename would name the temporary file too
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), str(path))
    temporary = path.with_name(f".{path.stem}.{os.getpid()}.{secrets.token_hex(4)}{path.suffix}")
    os.close(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode))
    try:
        yield temporary
        if durable:
            _flush_to_disk(temporary, os.O_WRONLY)
        os.replace(temporary, path)
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise
    if durable:
        _flush_to_disk(path.parent, os.O_RDONLY)


def check_writable(path: Path, argument: str) -> None:
    """Raises the ``ValueError``, naming ``argument``, that writing ``path`` would meet later: a
    folder that does not exist, or a folder where the file should be."""
    if not path.parent.is_dir():
        raise ValueError(f"{argument}: the folder {str(path.parent)!r} does not exist")
    if path.is_dir():
        raise ValueError(f"{argument}: {str(path)!r} is a folder")


def _flush_to_disk(path: Path, flags: int) -> None:
    handle = os.open(path, flags)
    try:
        os.fsync(handle)
    finally:
        os.close(handle)
