"""Data-driven adaptive controllers built on dynamic linearisation.

The controllers live in the compiled submodule ``ovik._ovik_core``; this package re-exports
its public names, and ``InternalError``, the exception a step raises when a vector installed by
hand is too short for the controller's orders.
"""

from typing import TYPE_CHECKING

from ovik import _ovik_core
from ovik._ovik_core import *  # noqa: F401,F403

if TYPE_CHECKING:
    from ovik._ovik_core import InternalError as InternalError

from ovik._version import __version__ as __version__

__all__ = list(_ovik_core.__all__)


def __getattr__(name: str) -> object:
    # InternalError is created on first use, so it is looked up when first asked for.
    if name == "InternalError":
        return _ovik_core.InternalError
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
