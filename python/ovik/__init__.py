"""Data-driven adaptive controllers built on dynamic linearisation.

The controllers live in the compiled submodule ``ovik._ovik_core``; this package re-exports
its public names.
"""

from ovik import _ovik_core
from ovik._ovik_core import *  # noqa: F401,F403

__all__ = list(_ovik_core.__all__)
from ovik._version import __version__ as __version__
