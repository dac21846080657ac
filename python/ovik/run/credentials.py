"""User name and password for the plant's server: from a file or the environment, never from the
command line (where every user of the machine can read them)."""

import os
import stat
from pathlib import Path

USERNAME_VARIABLE, PASSWORD_VARIABLE = "OVIK_USERNAME", "OVIK_PASSWORD"


def read_credentials(path: Path | None) -> tuple[str | None, str | None]:
    """From ``path`` (lines ``username=...`` and ``password=...``) when given, otherwise from
    ``OVIK_USERNAME`` / ``OVIK_PASSWORD``. Errors name the file and the line, never its text."""
    if path is None:
        return os.environ.get(USERNAME_VARIABLE), os.environ.get(PASSWORD_VARIABLE)
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except OSError as error:
        raise ValueError(f"credentials: cannot read {path}: {error.strerror}") from None
    found: dict[str, str] = {}
    for number, line in enumerate(lines, 1):
        key, sep, value = line.partition("=")
        key = key.strip()
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if not sep or key not in ("username", "password") or key in found:
            raise ValueError(f"credentials: {path} line {number} is not a single username=... or password=... line")
        found[key] = value.strip()
    return found.get("username"), found.get("password")


def exposure_warning(path: Path) -> str | None:
    """A warning when users other than the file's owner may read ``path``, ``None`` otherwise."""
    mode = stat.S_IMODE(path.stat().st_mode)
    if not mode & (stat.S_IRGRP | stat.S_IROTH):
        return None
    return f"credentials: {path} can be read by other users (mode {mode:04o}); chmod 600 {path}"
