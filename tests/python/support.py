"""Helpers shared by the test files."""

from ovik import _ovik_core as core


def internal_error_type() -> type[BaseException]:
    # The type is not exported; an FFDL step over a too-short estimate raises it.
    c = core.FFDLController()
    c.set_phi_hat([])
    try:
        c.update(0.0, 0.0)
    except BaseException as e:  # noqa: BLE001 - capturing the type itself
        return type(e)
    raise AssertionError("a step over an empty FFDL estimate did not fail")


InternalError = internal_error_type()
