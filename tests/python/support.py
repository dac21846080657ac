"""Values and helpers shared by the test files, for use at import time (parametrize tables,
module constants); conftest.py offers them to test functions as fixtures."""

import inspect
import struct
import types

import ovik
from ovik import _ovik_core as core

SINGLE_LOOP = {"CFDL": core.CFDLController, "PFDL": core.PFDLController, "FFDL": core.FFDLController}
MULTI_LOOP = {"MimoCFDL": core.MimoCfdlController, "MimoPFDL": core.MimoPfdlController, "MimoFFDL": core.MimoFfdlController}
CONTROLLERS = {**SINGLE_LOOP, **MULTI_LOOP}
SINGLE_LOOP_CLASSES = list(SINGLE_LOOP.values())
MULTI_LOOP_CLASSES = list(MULTI_LOOP.values())

ACCESS_MESSAGES = {"Already borrowed", "Already mutably borrowed"}

# Messages of the parameter checks: those both families make, then the single-loop ones.
ETA_RANGE = "eta 必须满足 0 < eta <= 2"
MU_POSITIVE = "mu 必须为正"
RHO_RANGE = "rho 必须满足 0 < rho <= 1"
LAMBDA_POSITIVE = "lambda 必须为正"
EPS_POSITIVE = "eps 必须为正"
ORDER_MISMATCH = "伪阶数不满足当前控制器格式要求"
U_BOUNDS = "u_min 不能大于 u_max"
CFDL_FORM = "CFDL 要求 l_y == 0 且 l_u == 1"
PFDL_FORM = "PFDL 要求 l_y == 0 且 l_u >= 1"
FFDL_FORM = "FFDL 要求 l_u >= 1"


def default_instance(cls):
    """An instance with default parameters; the multi-loop classes with two loops."""
    return cls(2) if cls in MULTI_LOOP_CLASSES else cls()


def methods(cls):
    """The names of the class's own methods, as its method table declares them."""
    return {name for name, value in vars(cls).items() if isinstance(value, types.MethodDescriptorType)}


def argument_kind(parameter):
    """What a constructor parameter takes, told by the default its signature shows: "optfloat"
    (None), "float", or "unsigned" (an order, or the required dim)."""
    if parameter.default is None:
        return "optfloat"
    return "float" if isinstance(parameter.default, float) else "unsigned"


def constructor_kinds(cls):
    """Each constructor parameter, in order, with its kind."""
    return {p.name: argument_kind(p) for p in inspect.signature(cls).parameters.values()}


def setter_kinds(cls):
    """The setters that store one constructor parameter, set_<name>(<name>), with its kind."""
    kinds = constructor_kinds(cls)
    found = {}
    for name in sorted(methods(cls)):
        params = list(inspect.signature(getattr(cls, name)).parameters)[1:]
        if len(params) == 1 and params[0] in kinds and name == "set_" + params[0].rstrip("_"):
            found[name] = kinds[params[0]]
    return found


def same_bits(a, b):
    """Equality of floats, lists and tuples of floats down to the bit (NaN and -0.0 included)."""
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same_bits(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and struct.pack("<d", a) == struct.pack("<d", b)


def notes_of(exc):
    return getattr(exc, "__notes__", [])


class Reentrant:
    """A number whose float conversion first runs `action`, typically a call on the controller
    that is converting it, and keeps the RuntimeError that raised (passing it on unless `swallow`)."""

    def __init__(self, action, value=0.0, swallow=True):
        self.action = action
        self.value = value
        self.swallow = swallow
        self.error = None

    def __float__(self):
        try:
            self.action()
        except RuntimeError as error:
            self.error = error
            if not self.swallow:
                raise
        return self.value


InternalError = ovik.InternalError
