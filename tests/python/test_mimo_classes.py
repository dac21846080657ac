"""The multi-loop controller classes seen from Python: construction, parameter checks,
shapes and their messages, the control steps of the three forms and the access rules."""

import copy
import gc
import inspect
import math
import pickle
import weakref

import numpy as np
import pytest
from reference import list_algebra, multi_loop, numpy_algebra
from support import (
    EPS_POSITIVE,
    ETA_RANGE,
    LAMBDA_POSITIVE,
    MU_POSITIVE,
    ORDER_MISMATCH,
    RHO_RANGE,
    Reentrant,
    notes_of,
)

from ovik import _ovik_core as core

MimoCfdlController = core.MimoCfdlController
MimoPfdlController = core.MimoPfdlController
MimoFfdlController = core.MimoFfdlController

HALF_EYE = [[0.5, 0.0], [0.0, 0.5]]
LAYER_COUNT = {MimoCfdlController: 1, MimoPfdlController: 2, MimoFfdlController: 3}


def approx(value):
    """Equal to six places; nested lists are compared as arrays of the same shape."""
    return pytest.approx(np.asarray(value, dtype=float), abs=1e-6)


# ---------------------------------------------------------------- construction


@pytest.mark.parametrize(
    ("cls", "l_y", "l_u"),
    [(MimoCfdlController, 0, 1), (MimoPfdlController, 0, 2), (MimoFfdlController, 1, 2)],
)
def test_constructor_signature_and_docstring(cls, l_y, l_u):
    expected = (
        f"(dim, eta=1.0, mu=1.0, rho=0.5, lambda_=0.02, eps=1e-5, l_y={l_y}, l_u={l_u}, "
        "initial_phi=0.5, u0=0.0, m_upper=1e6, m_lower=1e-6)"
    )
    assert cls.__text_signature__ == expected
    assert cls.__doc__ == f"Python 侧 `{cls.__name__}` 绑定。"
    params = inspect.signature(cls).parameters
    assert list(params) == [
        "dim", "eta", "mu", "rho", "lambda_", "eps", "l_y", "l_u", "initial_phi", "u0", "m_upper", "m_lower",
    ]
    assert params["dim"].default is inspect.Parameter.empty
    defaults = {name: p.default for name, p in params.items() if name != "dim"}
    assert defaults == {
        "eta": 1.0, "mu": 1.0, "rho": 0.5, "lambda_": 0.02, "eps": 1e-5, "l_y": l_y, "l_u": l_u,
        "initial_phi": 0.5, "u0": 0.0, "m_upper": 1e6, "m_lower": 1e-6,
    }
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params.values())
    assert cls.__module__ == "ovik._ovik_core"
    assert cls.__qualname__ == cls.__name__


METHOD_PARAMS = {
    "update": ["y", "yd"],
    "reset": [],
    "get_phi": [],
    "set_phi_hat": ["phi"],
    "set_eta": ["eta"],
    "set_mu": ["mu"],
    "set_rho": ["rho"],
    "set_lambda": ["lambda_"],
    "set_eps": ["eps"],
    "set_m_upper": ["m_upper"],
    "set_m_lower": ["m_lower"],
    "set_u0": ["u0"],
    "set_initial_phi": ["initial_phi"],
}


@pytest.mark.parametrize(("method", "names"), METHOD_PARAMS.items())
def test_method_docstring_is_signature_only(multi_loop_class, method, names):
    func = getattr(multi_loop_class, method)
    assert func.__doc__ is None
    assert func.__text_signature__ == "(" + ", ".join(["$self", *names]) + ")"
    assert list(inspect.signature(func).parameters) == ["self", *names]


def test_member_set_and_no_pickling_methods(multi_loop_class):
    own = type(multi_loop_class(2)).__dict__
    assert set(METHOD_PARAMS) | {"dim"} <= set(own)
    for name in ("__getstate__", "__setstate__", "__getnewargs__", "__reduce__", "__reduce_ex__"):
        assert name not in own
    for dump in (pickle.dumps, copy.copy, copy.deepcopy):
        with pytest.raises(TypeError):
            dump(multi_loop_class(2))


def test_instances_hold_no_python_references(multi_loop_class):
    c = multi_loop_class(2)
    assert not gc.is_tracked(c)
    with pytest.raises(TypeError):
        weakref.ref(c)


def test_dim_property_and_repr(multi_loop_class):
    c = multi_loop_class(2)
    assert c.dim == 2
    assert type(c.dim) is int
    assert repr(c) == f"{multi_loop_class.__name__}(dim=2)"
    assert repr(multi_loop_class(17)) == f"{multi_loop_class.__name__}(dim=17)"
    with pytest.raises(AttributeError):
        c.dim = 3
    with pytest.raises(AttributeError):
        c.other = 1
    assert c.dim == 2


def test_cannot_be_subclassed(multi_loop_class):
    with pytest.raises(TypeError):
        type("Sub", (multi_loop_class,), {})


def test_get_phi_shapes_of_defaults(multi_loop_class):
    assert multi_loop_class(2).get_phi() == [HALF_EYE] * LAYER_COUNT[multi_loop_class]


@pytest.mark.parametrize(
    ("cls", "kwargs", "layers"),
    [
        (MimoPfdlController, {"l_u": 1}, 1),
        (MimoPfdlController, {"l_u": 4}, 4),
        (MimoFfdlController, {"l_y": 0, "l_u": 1}, 1),
        (MimoFfdlController, {"l_y": 3, "l_u": 2}, 5),
    ],
)
def test_get_phi_layer_count_follows_orders(cls, kwargs, layers):
    eye3 = [[0.25, 0.0, 0.0], [0.0, 0.25, 0.0], [0.0, 0.0, 0.25]]
    assert cls(3, initial_phi=0.25, **kwargs).get_phi() == [eye3] * layers


def test_get_phi_returns_fresh_lists():
    c = MimoPfdlController(2)
    phi = c.get_phi()
    phi[0][0][0] = 99.0
    phi[1].append([1.0, 2.0])
    phi.append("x")
    assert c.get_phi() == [HALF_EYE, HALF_EYE]


# ---------------------------------------------------------------- parameter checks

M_UPPER = "m_upper 必须为正"
M_LOWER = "m_lower 必须为正"
BOUNDS = "m_lower 不能大于 m_upper"

CONFIG_CASES = [
    # bounds of the ranges
    (MimoCfdlController, {"eta": 2.0, "rho": 1.0}, None),
    (MimoCfdlController, {"eta": 0.0}, ETA_RANGE),
    (MimoCfdlController, {"eta": 2.5}, ETA_RANGE),
    (MimoCfdlController, {"eta": -1.0}, ETA_RANGE),
    (MimoCfdlController, {"rho": 0.0}, RHO_RANGE),
    (MimoCfdlController, {"rho": 1.5}, RHO_RANGE),
    (MimoCfdlController, {"mu": 0.0}, MU_POSITIVE),
    (MimoCfdlController, {"lambda_": 0.0}, LAMBDA_POSITIVE),
    (MimoCfdlController, {"eps": 0.0}, EPS_POSITIVE),
    (MimoCfdlController, {"m_upper": 0.0}, M_UPPER),
    (MimoCfdlController, {"m_lower": -1.0}, M_LOWER),
    (MimoCfdlController, {"m_lower": 1.0, "m_upper": 1.0}, None),
    (MimoCfdlController, {"m_lower": 2.0, "m_upper": 1.0}, BOUNDS),
    # the first failing check in order decides
    (MimoCfdlController, {"eta": 0.0, "mu": 0.0}, ETA_RANGE),
    (MimoCfdlController, {"mu": 0.0, "rho": 0.0}, MU_POSITIVE),
    (MimoCfdlController, {"rho": 0.0, "lambda_": 0.0}, RHO_RANGE),
    (MimoCfdlController, {"lambda_": 0.0, "eps": 0.0}, LAMBDA_POSITIVE),
    (MimoCfdlController, {"eps": 0.0, "m_upper": 0.0}, EPS_POSITIVE),
    (MimoCfdlController, {"m_upper": 0.0, "m_lower": 0.0}, M_UPPER),
    (MimoCfdlController, {"m_lower": 0.0, "m_upper": -1.0, "l_u": 5}, M_UPPER),
    (MimoCfdlController, {"m_lower": 0.0, "l_u": 5}, M_LOWER),
    (MimoCfdlController, {"m_lower": 2.0, "m_upper": 1.0, "l_u": 5}, BOUNDS),
    (MimoCfdlController, {"m_upper": 0.0, "l_u": 0}, M_UPPER),
    (MimoPfdlController, {"m_upper": 0.0, "l_u": 0}, M_UPPER),
    (MimoFfdlController, {"m_upper": 0.0, "l_u": 0}, M_UPPER),
    (MimoPfdlController, {"eta": 3.0, "l_y": 1}, ETA_RANGE),
    # pseudo-order rule of each form
    (MimoCfdlController, {"l_y": 0, "l_u": 1}, None),
    (MimoCfdlController, {"l_y": 0, "l_u": 2}, ORDER_MISMATCH),
    (MimoCfdlController, {"l_y": 1, "l_u": 1}, ORDER_MISMATCH),
    (MimoCfdlController, {"l_y": 0, "l_u": 0}, ORDER_MISMATCH),
    (MimoPfdlController, {"l_y": 0, "l_u": 1}, None),
    (MimoPfdlController, {"l_y": 1, "l_u": 2}, ORDER_MISMATCH),
    (MimoPfdlController, {"l_y": 0, "l_u": 0}, ORDER_MISMATCH),
    (MimoFfdlController, {"l_y": 0, "l_u": 1}, None),
    (MimoFfdlController, {"l_y": 3, "l_u": 1}, None),
    (MimoFfdlController, {"l_y": 1, "l_u": 0}, ORDER_MISMATCH),
    # a NaN compares false and passes every check; dim, initial_phi and u0 are free
    (MimoCfdlController, {"eta": math.nan, "rho": math.nan, "m_upper": math.nan}, None),
    (MimoPfdlController, {"initial_phi": -3.0, "u0": -1e300}, None),
    (MimoFfdlController, {"initial_phi": 0.0}, None),
]


@pytest.mark.parametrize(("cls", "kwargs", "message"), CONFIG_CASES)
def test_parameter_checks(cls, kwargs, message):
    if message is None:
        assert cls(2, **kwargs).dim == 2
    else:
        with pytest.raises(ValueError) as exc_info:
            cls(2, **kwargs)
        assert type(exc_info.value) is ValueError
        assert exc_info.value.args == (message,)


def test_dim_zero(multi_loop_class):
    c = multi_loop_class(0)
    assert c.dim == 0
    assert c.update([], []) == []
    assert c.update((), ()) == []
    assert c.get_phi() == [[]] * LAYER_COUNT[multi_loop_class]
    c.set_phi_hat([[]] * LAYER_COUNT[multi_loop_class])
    c.reset()
    assert repr(c) == f"{multi_loop_class.__name__}(dim=0)"


def test_cfdl_dim_zero_literal():
    c = MimoCfdlController(0)
    assert c.update([], []) == []
    assert c.get_phi() == [[]]


def test_constructor_all_positional():
    c = MimoFfdlController(2, 1.0, 1.0, 0.5, 0.02, 1e-5, 2, 1, 0.25, 0.0, 1e6, 1e-6)
    assert c.get_phi() == [[[0.25, 0.0], [0.0, 0.25]]] * 3


@pytest.mark.parametrize(
    ("call", "exc", "message"),
    [
        (lambda: MimoCfdlController(), TypeError,
         "MimoCfdlController.__new__() missing 1 required positional argument: 'dim'"),
        (lambda: MimoPfdlController(*range(1, 14)), TypeError,
         "MimoPfdlController.__new__() takes from 1 to 12 positional arguments but 13 were given"),
        (lambda: MimoFfdlController(2, dimension=2), TypeError,
         "MimoFfdlController.__new__() got an unexpected keyword argument 'dimension'"),
        (lambda: MimoCfdlController(2, dim=2), TypeError,
         "MimoCfdlController.__new__() got multiple values for argument 'dim'"),
        (lambda: MimoCfdlController(2).update([0.0, 0.0]), TypeError,
         "MimoCfdlController.update() missing 1 required positional argument: 'yd'"),
        (lambda: MimoPfdlController(2).update(), TypeError,
         "MimoPfdlController.update() missing 2 required positional arguments: 'y' and 'yd'"),
        (lambda: MimoFfdlController(2).set_eta(1.0, 2.0), TypeError,
         "MimoFfdlController.set_eta() takes 1 positional arguments but 2 were given"),
        (lambda: MimoFfdlController(2).set_lambda(lambda_=0.1, lam=0.1), TypeError,
         "MimoFfdlController.set_lambda() got an unexpected keyword argument 'lam'"),
    ],
)
def test_binding_errors(call, exc, message):
    with pytest.raises(exc) as exc_info:
        call()
    assert type(exc_info.value) is exc
    assert str(exc_info.value) == message


@pytest.mark.parametrize(
    ("kwargs", "exc", "param"),
    [
        ({"dim": -1}, OverflowError, "dim"),
        ({"dim": 2.0}, TypeError, "dim"),
        ({"dim": 2, "l_u": -1}, OverflowError, "l_u"),
        ({"dim": 2, "l_y": 1.0}, TypeError, "l_y"),
        ({"dim": 2, "eta": "a"}, TypeError, "eta"),
        ({"dim": 2, "m_lower": None}, TypeError, "m_lower"),
        # conversion precedes every parameter check
        ({"dim": 2, "eta": 0.0, "u0": "x"}, TypeError, "u0"),
    ],
)
def test_constructor_conversion_errors(kwargs, exc, param):
    with pytest.raises(exc) as exc_info:
        MimoFfdlController(**kwargs)
    assert notes_of(exc_info.value) == [f"while processing '{param}'"]


# ---------------------------------------------------------------- trajectories

YD = [1.0, -2.0]
Y_SEQUENCE = [[0.0, 0.0], [0.1, -0.2], [0.3, -0.5]]


def test_cfdl_trajectory():
    c = MimoCfdlController(2)
    assert c.update([0, 0], [1, -2]) == approx([25 / 52, -25 / 26])
    assert c.get_phi() == [HALF_EYE]
    assert c.update([0.1, -0.2], YD) == approx([0.913462, -1.826923])
    assert np.asarray(c.get_phi()) == approx([[[0.468691, 0.062618], [0.062618, 0.374764]]])


def test_pfdl_trajectory():
    c = MimoPfdlController(2)
    outputs = [[0.480769, -0.961538], [0.797892, -1.595784], [1.029485, -2.123409]]
    for step, (y, u) in enumerate(zip(Y_SEQUENCE, outputs)):
        assert c.update(y, YD) == approx(u)
        if step == 1:
            layer0, layer1 = c.get_phi()
            assert np.asarray(layer0) == approx([[0.468691, 0.062618], [0.062618, 0.374764]])
            assert layer1 == HALF_EYE
    assert np.asarray(c.get_phi()[1]) == approx([[0.473000, 0.054000], [0.072084, 0.355833]])


def test_ffdl_trajectory():
    c = MimoFfdlController(2)
    outputs = [[0.480769, -0.961538], [0.773854, -1.547707], [0.962467, -2.021594]]
    for y, u in zip(Y_SEQUENCE, outputs):
        assert c.update(y, YD) == approx(u)
    assert np.asarray(c.get_phi()[0]) == approx([[0.492750, 0.014500], [0.018294, 0.463411]])


def test_ffdl_without_output_layers_equals_pfdl():
    rng = np.random.default_rng(7)
    pfdl = MimoPfdlController(3, l_u=3, m_upper=2.0)
    ffdl = MimoFfdlController(3, l_y=0, l_u=3, m_upper=2.0)
    for _ in range(30):
        y = list(rng.normal(size=3))
        yd = list(rng.normal(size=3))
        assert ffdl.update(y, yd) == pfdl.update(y, yd)
        assert ffdl.get_phi() == pfdl.get_phi()


def test_pfdl_single_layer_steps_like_cfdl_until_a_reset_rule():
    # Neither the small-increment rule nor the sign test fires on this path, so both forms agree.
    cfdl = MimoCfdlController(2)
    pfdl = MimoPfdlController(2, l_u=1)
    for y in Y_SEQUENCE:
        assert pfdl.update(y, YD) == approx(cfdl.update(y, YD))
        assert np.asarray(pfdl.get_phi()) == approx(cfdl.get_phi())


def test_cfdl_resets_phi_when_output_reaches_target():
    c = MimoCfdlController(2)
    c.update([0, 0], YD)
    c.set_phi_hat([[[0.7, 0.1], [0.0, 0.6]]])
    c.update(YD, YD)
    assert c.get_phi() == [HALF_EYE]


def test_cfdl_zero_initial_phi_keeps_u_at_u0():
    c = MimoCfdlController(2, initial_phi=0.0, u0=0.25)
    for y in Y_SEQUENCE:
        assert c.update(y, YD) == [0.25, 0.25]
        assert c.get_phi() == [[[0.0, 0.0], [0.0, 0.0]]]


def test_cfdl_norm_exactly_at_upper_bound_stays():
    # |[[0.6, 0], [0, 0.8]]|_F == 1 exactly; the first step adds nothing to phi
    at_bound = [[0.6, 0.0], [0.0, 0.8]]
    c = MimoCfdlController(2, m_upper=1.0)
    c.set_phi_hat([at_bound])
    c.update([0, 0], YD)
    assert c.get_phi() == [at_bound]
    c.set_m_upper(0.999)
    c.reset()
    c.set_phi_hat([at_bound])
    c.update([0, 0], YD)
    assert c.get_phi() == [HALF_EYE]


def test_cfdl_sign_test_restores_phi_init():
    # Positive norm, negative determinant: restored in the same step unless the test is off.
    flipped = [[0.0, 0.5], [0.5, 0.0]]
    c = MimoCfdlController(2)
    c.set_phi_hat([flipped])
    c.update([0, 0], YD)
    assert c.get_phi() == [HALF_EYE]
    small = MimoCfdlController(2, initial_phi=0.003)
    small.set_phi_hat([flipped])
    small.update([0, 0], YD)
    assert small.get_phi() == [flipped]


@pytest.mark.parametrize("cls", [MimoPfdlController, MimoFfdlController])
def test_layered_norm_rule_runs_only_inside_the_update(cls):
    big = [[3.0, 0.0], [0.0, 3.0]]
    layers = [big] * LAYER_COUNT[cls]
    # d = mu > eps: the update adds nothing on the first step, but the norm rule still runs
    c = cls(2, m_upper=1.0)
    c.set_phi_hat(layers)
    c.update([0, 0], YD)
    assert c.get_phi() == [HALF_EYE] * LAYER_COUNT[cls]
    # d = mu <= eps: no update and no norm rule
    c.reset()
    c.set_mu(1e-6)
    c.set_phi_hat(layers)
    c.update([0, 0], YD)
    assert c.get_phi() == layers


def test_ffdl_set_psi_changes_next_u_through_current_dy():
    a = MimoFfdlController(2)
    b = MimoFfdlController(2)
    a.update([0, 0], YD)
    b.update([0, 0], YD)
    b.set_phi_hat([[[0.1, 0.0], [0.0, 0.1]], HALF_EYE, HALF_EYE])
    assert a.update([0.1, -0.2], YD) != approx(b.update([0.1, -0.2], YD))


# ---------------------------------------------------------------- setters and lifecycle


def test_setters_store_unchecked_values(multi_loop_class):
    with pytest.raises(ValueError) as exc_info:
        multi_loop_class(2, eta=5.0)
    assert exc_info.value.args == (ETA_RANGE,)
    c = multi_loop_class(2)
    for setter, value in [
        ("set_eta", 5.0), ("set_mu", -1.0), ("set_rho", 7.0), ("set_lambda", -0.5), ("set_eps", 0.0),
        ("set_m_upper", -1.0), ("set_m_lower", 1e9), ("set_u0", math.nan), ("set_initial_phi", -2.0),
    ]:
        assert getattr(c, setter)(value) is None
    assert c.set_eta(eta=1) is None
    assert c.set_lambda(lambda_=True) is None


def test_set_initial_phi_takes_effect_at_reset(multi_loop_class):
    c = multi_loop_class(2)
    c.update([0, 0], YD)
    before = c.get_phi()
    c.set_initial_phi(2.0)
    assert c.get_phi() == before
    c.reset()
    assert c.get_phi() == [[[2.0, 0.0], [0.0, 2.0]]] * LAYER_COUNT[multi_loop_class]


def test_set_phi_hat_does_not_move_the_reset_matrix(multi_loop_class):
    c = multi_loop_class(2)
    c.set_phi_hat([[[0.9, 0.1], [0.1, 0.9]]] * LAYER_COUNT[multi_loop_class])
    c.reset()
    assert c.get_phi() == [HALF_EYE] * LAYER_COUNT[multi_loop_class]


def test_u0_matters_only_at_reset(multi_loop_class):
    fresh = multi_loop_class(2)
    c = multi_loop_class(2)
    c.set_u0(1.0)
    assert c.update([0, 0], YD) == fresh.update([0, 0], YD)
    c.reset()
    assert c.update([0, 0], YD) == approx([1.0 + 25 / 52, 1.0 - 25 / 26])


def test_reset_returns_to_the_initial_state(multi_loop_class):
    fresh = multi_loop_class(2)
    c = multi_loop_class(2)
    for y in Y_SEQUENCE:
        c.update(y, YD)
    c.reset()
    assert c.get_phi() == fresh.get_phi()
    for y in Y_SEQUENCE:
        assert c.update(y, YD) == fresh.update(y, YD)


# ---------------------------------------------------------------- set_phi_hat


def test_ffdl_set_phi_hat_routes_output_then_input_layers():
    a = [[1.0, 2.0], [3.0, 4.0]]
    b = [[5.0, 6.0], [7.0, 8.0]]
    c_ = [[9.0, 10.0], [11.0, 12.0]]
    c = MimoFfdlController(2, m_upper=1e3)
    c.set_phi_hat([a, b, c_])
    assert c.get_phi() == [a, b, c_]
    # psi[0] pairs with this step's dy, phi[0] is the leading layer of the control law
    twin = MimoFfdlController(2, m_upper=1e3)
    twin.set_phi_hat([b, a, c_])
    assert c.update([0.1, 0.2], YD) != twin.update([0.1, 0.2], YD)


def test_ffdl_without_output_layers_takes_two_input_layers():
    a = [[1.0, 0.0], [0.0, 2.0]]
    b = [[3.0, 0.0], [0.0, 4.0]]
    c = MimoFfdlController(2, l_y=0)
    c.set_phi_hat([a, b])
    assert c.get_phi() == [a, b]
    with pytest.raises(ValueError) as exc_info:
        c.set_phi_hat([a, b, a])
    assert exc_info.value.args == ("FFDL 的 phi 层数应为 2，实际为 3",)


def test_pfdl_set_phi_hat_stores_every_layer():
    layers = [[[float(3 * k + i + j) for j in range(3)] for i in range(3)] for k in range(4)]
    c = MimoPfdlController(3, l_u=4)
    c.set_phi_hat(layers)
    assert c.get_phi() == layers


BAD_CALLS = [
    (MimoCfdlController, "update", ([0.0, 0.0, 0.0], YD), "y 长度 3 ≠ dim 2"),
    (MimoCfdlController, "update", ([0.0], [1.0, 2.0]), "y 长度 1 ≠ dim 2"),
    (MimoPfdlController, "update", ([0.0, 0.0], [1.0]), "yd 长度 1 ≠ dim 2"),
    (MimoFfdlController, "update", ([0.0], [1.0]), "y 长度 1 ≠ dim 2"),
    (MimoFfdlController, "update", ([0.0, 0.0], []), "yd 长度 0 ≠ dim 2"),
    (MimoCfdlController, "set_phi_hat", ([],), "CFDL 的 phi 层数应为 1，实际为 0"),
    (MimoCfdlController, "set_phi_hat", ([HALF_EYE, HALF_EYE],), "CFDL 的 phi 层数应为 1，实际为 2"),
    (MimoCfdlController, "set_phi_hat", ([[[1.0, 0.0]]],), "phi 行数 1 ≠ dim 2"),
    (MimoCfdlController, "set_phi_hat", ([[[1.0, 0.0], [0.0]]],), "phi 列数 1 ≠ dim 2"),
    (MimoCfdlController, "set_phi_hat", ([[[1.0, 0.0, 0.0], [0.0]]],), "phi 列数 3 ≠ dim 2"),
    # layer count is judged before any layer's shape
    (MimoCfdlController, "set_phi_hat", ([[[1.0]], [[1.0]]],), "CFDL 的 phi 层数应为 1，实际为 2"),
    (MimoPfdlController, "set_phi_hat", ([HALF_EYE],), "PFDL 的 phi 层数应为 2，实际为 1"),
    (MimoPfdlController, "set_phi_hat", ([[[9.0, 9.0], [9.0, 9.0]], [[1.0, 0.0]]],), "phi[1] 行数 1 ≠ dim 2"),
    (MimoPfdlController, "set_phi_hat", ([[[1.0], [1.0]], [[1.0]]],), "phi[0] 列数 1 ≠ dim 2"),
    (MimoFfdlController, "set_phi_hat", ([HALF_EYE, HALF_EYE],), "FFDL 的 phi 层数应为 3，实际为 2"),
    (MimoFfdlController, "set_phi_hat", ([HALF_EYE, HALF_EYE, [[1.0, 2.0], [3.0]]],), "phi[2] 列数 1 ≠ dim 2"),
    (MimoFfdlController, "set_phi_hat", ([[[1.0, 2.0]], HALF_EYE, HALF_EYE],), "phi[0] 行数 1 ≠ dim 2"),
]


def _driven_twins(cls):
    """Two controllers brought through the same steps, so histories are not zero."""
    twins = (cls(2), cls(2))
    for c in twins:
        for y in Y_SEQUENCE:
            c.update(y, YD)
    return twins


def _assert_twins_equal(touched, untouched):
    assert touched.get_phi() == untouched.get_phi()
    for y in ([0.4, -0.9], [0.7, -1.4]):
        assert touched.update(y, YD) == untouched.update(y, YD)
        assert touched.get_phi() == untouched.get_phi()


@pytest.mark.parametrize(("cls", "method", "args", "message"), BAD_CALLS)
def test_shape_errors_change_nothing(cls, method, args, message):
    touched, untouched = _driven_twins(cls)
    with pytest.raises(ValueError) as exc_info:
        getattr(touched, method)(*args)
    assert type(exc_info.value) is ValueError
    assert exc_info.value.args == (message,)
    assert notes_of(exc_info.value) == []
    _assert_twins_equal(touched, untouched)


NOT_CONVERTIBLE = [
    ("update", ("ab", YD), "y"),
    ("update", ([0.0, 0.0], "ab"), "yd"),
    ("update", ([0.0, "a"], YD), "y"),
    ("update", ([0.0, 0.0], [1.0, None]), "yd"),
    ("update", (1.0, YD), "y"),
    ("update", ({0.0, 1.0}, YD), "y"),
    ("set_phi_hat", ("ab",), "phi"),
    ("set_phi_hat", (["ab"],), "phi"),
    ("set_phi_hat", ([["ab", "cd"]],), "phi"),
    ("set_phi_hat", ([[[0.0, "x"], [0.0, 0.0]]],), "phi"),
    ("set_phi_hat", ([1.0],), "phi"),
]


@pytest.mark.parametrize(("method", "args", "param"), NOT_CONVERTIBLE)
def test_conversion_errors_change_nothing(multi_loop_class, method, args, param):
    touched, untouched = _driven_twins(multi_loop_class)
    with pytest.raises(TypeError) as exc_info:
        getattr(touched, method)(*args)
    assert notes_of(exc_info.value) == [f"while processing '{param}'"]
    _assert_twins_equal(touched, untouched)


def test_str_where_a_sequence_is_needed():
    c = MimoCfdlController(2)
    with pytest.raises(TypeError) as exc_info:
        c.update("00", [1.0, 2.0])
    assert "while processing 'y'" in notes_of(exc_info.value)


def test_not_a_sequence_is_a_cast_error():
    with pytest.raises(TypeError) as exc_info:
        MimoCfdlController(2).update(1.5, YD)
    assert str(exc_info.value) == "'float' object is not an instance of 'Sequence'"
    with pytest.raises(TypeError) as exc_info:
        MimoCfdlController(2).update(None, YD)
    assert str(exc_info.value) == "'None' is not an instance of 'Sequence'"


# ---------------------------------------------------------------- other sequence types


def test_tuples_and_numpy_arrays_are_accepted(multi_loop_class):
    reference = multi_loop_class(2)
    expected = [reference.update(y, YD) for y in Y_SEQUENCE]
    as_tuples = multi_loop_class(2)
    assert [as_tuples.update(tuple(y), tuple(YD)) for y in Y_SEQUENCE] == expected
    as_arrays = multi_loop_class(2)
    assert [as_arrays.update(np.array(y), np.array(YD)) for y in Y_SEQUENCE] == expected
    mixed = multi_loop_class(2)
    assert mixed.update((0, np.float64(0.0)), [True, -2]) == approx([25 / 52, -25 / 26])

    layers = np.arange(4.0 * LAYER_COUNT[multi_loop_class]).reshape(LAYER_COUNT[multi_loop_class], 2, 2) / 10.0
    c = multi_loop_class(2, m_upper=1e3, m_lower=1e-9)
    c.set_phi_hat(layers)
    assert c.get_phi() == layers.tolist()
    c.set_phi_hat(tuple(tuple(map(tuple, m)) for m in layers.tolist()))
    assert c.get_phi() == layers.tolist()
    assert all(type(x) is float for m in c.get_phi() for row in m for x in row)
    assert all(type(x) is float for x in c.update(np.zeros(2, dtype=np.int32), YD))


class LyingLength:
    """A sequence whose length hint disagrees with what iteration yields."""

    def __init__(self, items, length):
        self.items = items
        self.length = length

    def __len__(self):
        return self.length

    def __getitem__(self, index):
        return self.items[index]


@pytest.mark.parametrize("hint", [0, 1, 5])
def test_sequence_length_is_only_a_hint(hint):
    c = MimoCfdlController(2)
    assert c.update(LyingLength([0.0, 0.0], hint), YD) == MimoCfdlController(2).update([0.0, 0.0], YD)
    with pytest.raises(ValueError) as exc_info:
        c.update(LyingLength([0.0, 0.0, 0.0], 2), YD)
    assert exc_info.value.args == ("y 长度 3 ≠ dim 2",)


# ---------------------------------------------------------------- access


@pytest.mark.parametrize(
    ("action", "message"),
    [
        (lambda c: c.get_phi(), "Already mutably borrowed"),
        (lambda c: c.dim, "Already mutably borrowed"),
        (lambda c: repr(c), "Already mutably borrowed"),
        (lambda c: c.set_mu(2.0), "Already borrowed"),
        (lambda c: c.reset(), "Already borrowed"),
        (lambda c: c.update([0.0, 0.0], YD), "Already borrowed"),
    ],
)
def test_reentrant_access_during_update(multi_loop_class, action, message):
    c = multi_loop_class(2)
    twin = multi_loop_class(2)
    hook = Reentrant(lambda: action(c))
    assert c.update([hook, 0.0], YD) == twin.update([0.0, 0.0], YD)
    assert type(hook.error) is RuntimeError
    assert str(hook.error) == message
    assert c.get_phi() == twin.get_phi()


def test_reentrant_access_during_setter_and_set_phi_hat(multi_loop_class):
    c = multi_loop_class(2)
    read = Reentrant(lambda: c.get_phi())
    c.set_eta(read)
    assert str(read.error) == "Already mutably borrowed"
    write = Reentrant(lambda: c.set_mu(0.5))
    c.set_phi_hat([[[write, 0.0], [0.0, 0.5]]] * LAYER_COUNT[multi_loop_class])
    assert str(write.error) == "Already borrowed"
    assert c.get_phi()[0] == [[0.0, 0.0], [0.0, 0.5]]


def test_unswallowed_conflict_fails_the_call_and_releases_access(multi_loop_class):
    c = multi_loop_class(2)
    twin = multi_loop_class(2)
    hook = Reentrant(lambda: c.get_phi(), swallow=False)
    with pytest.raises(RuntimeError) as exc_info:
        c.update([0.0, hook], YD)
    assert exc_info.value.args == ("Already mutably borrowed",)
    assert notes_of(exc_info.value) == ["while processing 'y'"]
    _assert_twins_equal(c, twin)


# ---------------------------------------------------------------- agreement with the reference

DEFAULTS = {
    "eta": 1.0, "mu": 1.0, "rho": 0.5, "lambda_": 0.02, "eps": 1e-5,
    "initial_phi": 0.5, "u0": 0.0, "m_upper": 1e6, "m_lower": 1e-6,
}
# Tight norm bounds make the norm rule fire; a coarse eps with a settling loop makes the compact
# form's small-increment rule fire.
TIGHT = {**DEFAULTS, "eta": 1.5, "rho": 0.8, "m_upper": 1.3, "m_lower": 0.5, "u0": 0.2}
SETTLING = {**DEFAULTS, "eps": 0.03, "m_lower": 0.3}
PARAM_SETS = {"defaults": (DEFAULTS, 0.05), "tight-bounds": (TIGHT, 0.05), "settling": (SETTLING, 0.0)}

CROSS_CHECK_CASES = [
    (MimoCfdlController, multi_loop.MimoCfdl, {}),
    (MimoPfdlController, multi_loop.MimoPfdl, {"l_u": 1}),
    (MimoPfdlController, multi_loop.MimoPfdl, {"l_u": 3}),
    (MimoFfdlController, multi_loop.MimoFfdl, {"l_y": 1, "l_u": 2}),
    (MimoFfdlController, multi_loop.MimoFfdl, {"l_y": 3, "l_u": 2}),
    (MimoFfdlController, multi_loop.MimoFfdl, {"l_y": 0, "l_u": 2}),
]


@pytest.mark.parametrize("algebra", [list_algebra, numpy_algebra], ids=["lists", "numpy"])
@pytest.mark.parametrize("param_set", PARAM_SETS)
@pytest.mark.parametrize(("cls", "reference_cls", "orders"), CROSS_CHECK_CASES)
@pytest.mark.parametrize("seed", [1, 2])
def test_steps_agree_with_the_reference(cls, reference_cls, orders, param_set, seed, algebra):
    params, yd_noise = PARAM_SETS[param_set]
    rng = np.random.default_rng(seed)
    plant_a = 0.5 * np.eye(3) + 0.1 * rng.normal(size=(3, 3))
    plant_b = np.eye(3) + 0.3 * rng.normal(size=(3, 3))
    controller = cls(3, **params, **orders)
    reference = reference_cls(3, **params, **orders, algebra=algebra)
    y = np.zeros(3)
    for k in range(50):
        yd = np.array([1.0, -0.5, 2.0]) if k < 25 else np.array([-1.0, 0.5, 0.0])
        yd = yd + yd_noise * rng.normal(size=3)
        u = controller.update(y.tolist(), yd.tolist())
        u_ref = reference.update(algebra.vector(y), algebra.vector(yd))
        np.testing.assert_allclose(u, u_ref, rtol=1e-9, atol=1e-9, err_msg=f"step {k}")
        np.testing.assert_allclose(
            controller.get_phi(), np.asarray(reference.layers()), rtol=1e-9, atol=1e-9, err_msg=f"step {k}"
        )
        y = plant_a @ y + plant_b @ np.asarray(u)
