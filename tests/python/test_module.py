"""The module's face: registry, class properties, docstrings, argument binding, conversions,
the access flag and the internal-error exception."""

import gc
import importlib
import inspect
import subprocess
import sys
import threading
import types
import weakref

import numpy
import pytest
from support import Reentrant, default_instance, notes_of

from ovik import _ovik_core
from ovik._ovik_core import (
    CFDLController,
    FFDLController,
    PFDLController,
    apply_ffdl_critical_tuning,
    apply_ffdl_zn_tuning,
    apply_pfdl_initial_guess,
    critical_proportional_to_pfdl,
    ffdl_critical_tuning,
    ffdl_zn_tuning,
    load_config_from_yaml,
    pid_to_pfdl,
    zn_response_to_pfdl,
)

EXPORTED_NAMES = [
    "CFDLController",
    "PFDLController",
    "FFDLController",
    "MimoCfdlController",
    "MimoPfdlController",
    "MimoFfdlController",
    "pid_to_pfdl",
    "zn_response_to_pfdl",
    "critical_proportional_to_pfdl",
    "apply_pfdl_initial_guess",
    "ffdl_zn_tuning",
    "apply_ffdl_zn_tuning",
    "ffdl_critical_tuning",
    "apply_ffdl_critical_tuning",
    "load_config_from_yaml",
]

# ---------------------------------------------------------------- module and registry


def test_all_lists_the_fifteen_names_in_registry_order():
    assert _ovik_core.__all__ == EXPORTED_NAMES
    for name in EXPORTED_NAMES:
        assert hasattr(_ovik_core, name)


def test_module_docstring():
    assert _ovik_core.__doc__ == "Python 模块入口。\n\n导出三个控制器类与整定函数到 `_ovik_core` 模块。"


def test_module_is_the_submodule_of_the_package():
    assert _ovik_core.__name__ == "ovik._ovik_core"


def test_class_reports_the_module_and_bare_qualified_name(controller_class):
    assert controller_class.__module__ == "ovik._ovik_core"
    assert controller_class.__qualname__ == controller_class.__name__
    assert controller_class.__bases__ == (object,)


@pytest.mark.parametrize("name", EXPORTED_NAMES[6:])
def test_function_reports_the_module_name(name):
    function = getattr(_ovik_core, name)
    assert function.__module__ == _ovik_core.__name__
    assert function.__name__ == name


# ---------------------------------------------------------------- class properties


def test_class_cannot_be_subclassed(controller_class):
    with pytest.raises(TypeError):
        type("Derived", (controller_class,), {})


def test_instance_takes_no_new_attributes(controller_class):
    obj = default_instance(controller_class)
    with pytest.raises(AttributeError):
        obj.anything = 1
    with pytest.raises(AttributeError):
        obj.update = None


def test_instance_has_no_dict_no_weakref_and_is_not_gc_tracked(controller_class):
    obj = default_instance(controller_class)
    assert not hasattr(obj, "__dict__")
    assert not hasattr(obj, "__weakref__")
    with pytest.raises(TypeError):
        weakref.ref(obj)
    assert not gc.is_tracked(obj)


def test_objects_compare_and_hash_by_identity(single_loop_class):
    a, b = single_loop_class(), single_loop_class()
    assert a != b
    assert a == a
    assert hash(a) == object.__hash__(a)


# ---------------------------------------------------------------- docstrings and signatures


def split_docstring(raw):
    """Splits a stored docstring into (text signature, visible docstring) as the interpreter does."""
    head, rest = raw.split("\n--\n\n", 1)
    signature = head[head.index("(") :]
    return signature, (rest or None)


CLASS_DOCS = {
    CFDLController: "CFDLController(eta=1.0, mu=1.0, rho=0.1, lambda_=0.02, eps=1e-5, l_y=0, l_u=1, initial_phi=0.5, "
    "u0=0.0, u_min=None, u_max=None)\n--\n\n对应 Python 侧的 `CFDLController`。\n\n包装 [`CfdlController`]，"
    "要求 `l_y == 0` 且 `l_u == 1`。",
    PFDLController: "PFDLController(eta=1.0, mu=1.0, rho=0.1, lambda_=0.02, eps=1e-5, l_y=0, l_u=2, initial_phi=0.5, "
    "u0=0.0, u_min=None, u_max=None)\n--\n\n对应 Python 侧的 `PFDLController`。\n\n包装 [`PfdlController`]，"
    "要求 `l_y == 0` 且 `l_u >= 1`。",
    FFDLController: "FFDLController(eta=1.0, mu=1.0, rho=0.1, lambda_=0.02, eps=1e-5, l_y=1, l_u=2, initial_phi=0.5, "
    "u0=0.0, u_min=None, u_max=None)\n--\n\n对应 Python 侧的 `FFDLController`。\n\n包装 [`FfdlController`]，"
    "要求 `l_u >= 1`。",
}


def test_class_docstring_and_constructor_signature(single_loop_class):
    signature, doc = split_docstring(CLASS_DOCS[single_loop_class])
    assert single_loop_class.__text_signature__ == signature
    assert single_loop_class.__doc__ == doc
    assert str(inspect.signature(single_loop_class)) == signature.replace("1e-5", "1e-05")


SETTER_DOCS = {
    name: f"{name}($self, {param})\n--\n\n"
    for name, param in [
        ("set_eta", "eta"),
        ("set_mu", "mu"),
        ("set_rho", "rho"),
        ("set_lambda", "lambda_"),
        ("set_eps", "eps"),
        ("set_u0", "u0"),
        ("set_initial_phi", "initial_phi"),
        ("set_u_min", "u_min"),
        ("set_u_max", "u_max"),
    ]
}
PICKLE_DOCS = {
    "__getnewargs__": "__getnewargs__($self)\n--\n\n返回用于 pickle 重建的参数元组。",
    "__getstate__": "__getstate__($self)\n--\n\n返回用于 pickle 的状态字典。",
    "__setstate__": "__setstate__($self, state)\n--\n\n从 pickle 状态字典恢复对象。",
}
RESET_DOC = "reset($self)\n--\n\n重置控制器状态。"
VECTOR_METHOD_DOCS = {
    "update": "update($self, y, yd)\n--\n\n执行一步控制更新，返回新的控制输入。",
    "update_logged": "update_logged($self, y, yd)\n--\n\n执行一步控制更新并返回结构化记录。\n\n# 返回值\n"
    "元组 `(u, delta_y, delta_h, e, phi)`。",
    "reset": RESET_DOC,
    "get_phi": "get_phi($self)\n--\n\n返回当前 PPD 向量估计。",
    "set_phi_hat": "set_phi_hat($self, phi)\n--\n\n手动设置 PPD 向量估计。",
}
METHOD_DOCS = {
    CFDLController: {
        "update": "update($self, y, yd)\n--\n\n执行一步控制更新。\n\n# 返回值\n元组 `(u, delta_y, delta_u, e, phi)`。",
        "reset": RESET_DOC,
        "get_phi": "get_phi($self)\n--\n\n返回当前 PPD 估计（长度为 1 的向量，与 PFDL/FFDL 保持一致）。",
        "set_phi_hat": "set_phi_hat($self, phi)\n--\n\n手动设置 PPD 估计。\n\n# 参数\n- `phi`：长度为 1 的向量，"
        "与 `get_phi()` 返回格式一致。\n\n# 错误\n当 `phi` 长度不为 1 时抛出 `ValueError`。",
        **SETTER_DOCS,
        **PICKLE_DOCS,
    },
    PFDLController: {**VECTOR_METHOD_DOCS, **SETTER_DOCS, **PICKLE_DOCS},
    FFDLController: {
        **VECTOR_METHOD_DOCS,
        **SETTER_DOCS,
        "set_rho_vector": "set_rho_vector($self, rho)\n--\n\n设置 FFDL 控制律的逐分量步长加权向量。",
        **PICKLE_DOCS,
    },
}
METHOD_CASES = [(cls, name, raw) for cls, docs in METHOD_DOCS.items() for name, raw in docs.items()]


@pytest.mark.parametrize("cls,name,raw", METHOD_CASES, ids=[f"{c.__name__}.{n}" for c, n, _ in METHOD_CASES])
def test_method_docstring_and_signature(cls, name, raw):
    method = getattr(cls, name)
    signature, doc = split_docstring(raw)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc
    expected = signature.replace("$self", "self, /")
    assert str(inspect.signature(method)) == expected


def test_class_defines_exactly_the_listed_methods_in_order(single_loop_class):
    defined = [name for name, value in vars(single_loop_class).items() if isinstance(value, types.MethodDescriptorType)]
    assert defined == list(METHOD_DOCS[single_loop_class])
    assert "update_logged" not in vars(CFDLController)


FUNCTION_DOCS = {
    pid_to_pfdl: "pid_to_pfdl(kp, ti, td, ts, order=3)\n--\n\n格式 A：由 PID 参数映射到 PFDL-OVIK 伪梯度初值。",
    zn_response_to_pfdl: "zn_response_to_pfdl(k, tau, time_delay, ts, order=3)\n--\n\n"
    "格式 B：Ziegler-Nichols 响应曲线法映射到 PFDL-OVIK 伪梯度初值。",
    critical_proportional_to_pfdl: "critical_proportional_to_pfdl(ku, tu, ts, order=3)\n--\n\n"
    "格式 C：临界比例度法映射到 PFDL-OVIK 伪梯度初值。",
    apply_pfdl_initial_guess: "apply_pfdl_initial_guess(controller, psi)\n--\n\n将伪梯度初值注入 PFDL 控制器。",
    ffdl_zn_tuning: "ffdl_zn_tuning(controller, k, tau, time_delay, ts)\n--\n\n间接型 FFDL 的 Z-N 响应曲线法步长因子整定。",
    apply_ffdl_zn_tuning: "apply_ffdl_zn_tuning(controller, k, tau, time_delay, ts)\n--\n\n"
    "将 Z-N 响应曲线法整定的步长因子应用到 FFDL 控制器。",
    ffdl_critical_tuning: "ffdl_critical_tuning(controller, ku, tu, ts)\n--\n\n间接型 FFDL 的临界比例度法步长因子整定。",
    apply_ffdl_critical_tuning: "apply_ffdl_critical_tuning(controller, ku, tu, ts)\n--\n\n"
    "将临界比例度法整定的步长因子应用到 FFDL 控制器。",
}


@pytest.mark.parametrize("function,raw", FUNCTION_DOCS.items(), ids=lambda v: getattr(v, "__name__", ""))
def test_function_docstring_and_signature(function, raw):
    signature, doc = split_docstring(raw)
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc
    assert str(inspect.signature(function)) == signature


def test_load_config_from_yaml_docstring_begins_with_its_summary():
    assert load_config_from_yaml.__text_signature__ == "(read, path=None)"
    assert str(inspect.signature(load_config_from_yaml)) == "(read, path=None)"
    assert load_config_from_yaml.__doc__.startswith("从 YAML 文件加载配置或返回默认配置。")
    assert len(load_config_from_yaml.__doc__) > len("从 YAML 文件加载配置或返回默认配置。")


# ---------------------------------------------------------------- argument binding

FFDL11 = dict(l_y=1, l_u=1)

BINDING_CASES = [
    (lambda: CFDLController().update(1.0), "CFDLController.update() missing 1 required positional argument: 'yd'"),
    (lambda: CFDLController().update(yd=1.0), "CFDLController.update() missing 1 required positional argument: 'y'"),
    (
        lambda: PFDLController().update_logged(),
        "PFDLController.update_logged() missing 2 required positional arguments: 'y' and 'yd'",
    ),
    (
        lambda: ffdl_zn_tuning(FFDLController(**FFDL11), 1.0),
        "ffdl_zn_tuning() missing 3 required positional arguments: 'tau', 'time_delay' and 'ts'",
    ),
    (
        lambda: pid_to_pfdl(order=2),
        "pid_to_pfdl() missing 4 required positional arguments: 'kp', 'ti', 'td' and 'ts'",
    ),
    (
        lambda: ffdl_critical_tuning(controller=FFDLController(**FFDL11), tu=1.0),
        "ffdl_critical_tuning() missing 2 required positional arguments: 'ku' and 'ts'",
    ),
    (lambda: CFDLController().set_u_min(), "CFDLController.set_u_min() missing 1 required positional argument: 'u_min'"),
    (lambda: load_config_from_yaml(), "load_config_from_yaml() missing 1 required positional argument: 'read'"),
    (
        lambda: CFDLController().update(1.0, 2.0, 3.0),
        "CFDLController.update() takes 2 positional arguments but 3 were given",
    ),
    (
        lambda: FFDLController().set_rho_vector([1.0], [2.0]),
        "FFDLController.set_rho_vector() takes 1 positional arguments but 2 were given",
    ),
    (
        lambda: apply_pfdl_initial_guess(PFDLController(), [0.1, 0.2], 3),
        "apply_pfdl_initial_guess() takes 2 positional arguments but 3 were given",
    ),
    (
        lambda: CFDLController(*range(12)),
        "CFDLController.__new__() takes from 0 to 11 positional arguments but 12 were given",
    ),
    (
        lambda: pid_to_pfdl(1.0, 2.0, 3.0, 4.0, 3, 6),
        "pid_to_pfdl() takes from 4 to 5 positional arguments but 6 were given",
    ),
    (
        lambda: load_config_from_yaml(False, None, None),
        "load_config_from_yaml() takes from 1 to 2 positional arguments but 3 were given",
    ),
    (
        lambda: CFDLController().update(y=1.0, yd=2.0, z=0),
        "CFDLController.update() got an unexpected keyword argument 'z'",
    ),
    (lambda: PFDLController(lambda_=0.1, l=1), "PFDLController.__new__() got an unexpected keyword argument 'l'"),
    (lambda: CFDLController(**{"lambda": 0.1}), "CFDLController.__new__() got an unexpected keyword argument 'lambda'"),
    (
        lambda: critical_proportional_to_pfdl(1.0, 1.0, 1.0, ordre=2),
        "critical_proportional_to_pfdl() got an unexpected keyword argument 'ordre'",
    ),
    (
        lambda: CFDLController().update(1.0, yd=2.0, y=3.0),
        "CFDLController.update() got multiple values for argument 'y'",
    ),
    (lambda: FFDLController(1.0, eta=1.0), "FFDLController.__new__() got multiple values for argument 'eta'"),
    (
        lambda: zn_response_to_pfdl(1.0, 1.0, 1.0, 1.0, 3, order=2),
        "zn_response_to_pfdl() got multiple values for argument 'order'",
    ),
    (
        lambda: CFDLController().__setstate__({}, state={}),
        "CFDLController.__setstate__() got multiple values for argument 'state'",
    ),
]


@pytest.mark.parametrize("call,message", BINDING_CASES, ids=[m for _, m in BINDING_CASES])
def test_binding_error(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert not getattr(info.value, "__notes__", None)


@pytest.mark.parametrize("name", ["reset", "get_phi", "__getstate__", "__getnewargs__"])
def test_no_argument_methods_reject_arguments(single_loop_class, name):
    method = getattr(single_loop_class(), name)
    with pytest.raises(TypeError):
        method(1)
    with pytest.raises(TypeError):
        method(x=1)


def test_every_parameter_binds_by_keyword():
    c = CFDLController(
        eta=1.0, mu=1.0, rho=0.1, lambda_=0.02, eps=1e-5, l_y=0, l_u=1, initial_phi=0.5, u0=0.0, u_min=None, u_max=None
    )
    assert c.update(yd=2.0, y=1.0) == (5 / 27, 1.0, 0.0, 1.0, 0.5)
    assert pid_to_pfdl(ts=0.5, td=1.0, ti=4.0, kp=2.0, order=1) == [-2.0]
    assert load_config_from_yaml(path=None, read=False)[0] == 1.0


# ---------------------------------------------------------------- conversions


class Boom:
    """A value whose float conversion fails with its own exception."""

    def __float__(self):
        raise ZeroDivisionError("from __float__")


CONVERSION_CASES = [
    # float
    (lambda: CFDLController(eta="a"), TypeError, "must be real number, not str", "eta"),
    (lambda: CFDLController(lambda_=[]), TypeError, "must be real number, not list", "lambda_"),
    (lambda: CFDLController(eta=10**400), OverflowError, "int too large to convert to float", "eta"),
    (lambda: CFDLController(u0=Boom()), ZeroDivisionError, "from __float__", "u0"),
    (lambda: PFDLController().update(1.0, None), TypeError, "must be real number, not NoneType", "yd"),
    (lambda: pid_to_pfdl(1.0, 1.0, "x", 1.0), TypeError, "must be real number, not str", "td"),
    # unsigned integer
    (lambda: CFDLController(l_y=-1), OverflowError, None, "l_y"),
    (lambda: CFDLController(l_u=2**64), OverflowError, None, "l_u"),
    (lambda: CFDLController(l_u=1.0), TypeError, None, "l_u"),
    (lambda: pid_to_pfdl(2.0, 4.0, 1.0, 0.5, order=None), TypeError, None, "order"),
    (lambda: pid_to_pfdl(2.0, 4.0, 1.0, 0.5, order=-1), OverflowError, None, "order"),
    # optional float
    (lambda: CFDLController(u_min="x"), TypeError, "must be real number, not str", "u_min"),
    (lambda: CFDLController().set_u_max("x"), TypeError, "must be real number, not str", "u_max"),
    # float sequence
    (lambda: CFDLController().set_phi_hat("ab"), TypeError, None, "phi"),
    (
        lambda: PFDLController().set_phi_hat(1),
        TypeError,
        "'int' object is not an instance of 'Sequence'",
        "phi",
    ),
    (
        lambda: FFDLController().set_rho_vector(None),
        TypeError,
        "'None' is not an instance of 'Sequence'",
        "rho",
    ),
    (
        lambda: FFDLController().set_rho_vector({1.0: 1.0}),
        TypeError,
        "'dict' object is not an instance of 'Sequence'",
        "rho",
    ),
    (lambda: PFDLController().set_initial_phi([1.0, "x"]), TypeError, "must be real number, not str", "initial_phi"),
    (lambda: PFDLController().set_phi_hat((1.0, Boom())), ZeroDivisionError, "from __float__", "phi"),
    (lambda: apply_pfdl_initial_guess(PFDLController(), "ab"), TypeError, None, "psi"),
    # bool and text
    (lambda: load_config_from_yaml(1), TypeError, "'int' object is not an instance of 'bool'", "read"),
    (lambda: load_config_from_yaml(None), TypeError, "'None' is not an instance of 'bool'", "read"),
    (lambda: load_config_from_yaml(False, 1), TypeError, "'int' object is not an instance of 'str'", "path"),
    (lambda: load_config_from_yaml(True, b"x.yaml"), TypeError, "'bytes' object is not an instance of 'str'", "path"),
    # controller instance
    (
        lambda: ffdl_zn_tuning(CFDLController(), 1.0, 2.0, 1.0, 0.5),
        TypeError,
        "'CFDLController' object is not an instance of 'FFDLController'",
        "controller",
    ),
    (
        lambda: apply_ffdl_critical_tuning(None, 2.0, 1.0, 0.5),
        TypeError,
        "'None' is not an instance of 'FFDLController'",
        "controller",
    ),
    (
        lambda: apply_pfdl_initial_guess(FFDLController(), [0.1, 0.2]),
        TypeError,
        "'FFDLController' object is not an instance of 'PFDLController'",
        "controller",
    ),
    # the state dictionary
    (lambda: CFDLController().__setstate__([]), TypeError, "'list' object is not an instance of 'dict'", "state"),
]


@pytest.mark.parametrize("call,exc_type,message,param", CONVERSION_CASES, ids=[f"{i}-{c[3]}" for i, c in enumerate(CONVERSION_CASES)])
def test_conversion_error_carries_the_processing_note(call, exc_type, message, param):
    with pytest.raises(exc_type) as info:
        call()
    assert type(info.value) is exc_type
    if message is not None:
        assert str(info.value) == message
    assert notes_of(info.value) == [f"while processing '{param}'"]


def test_conversions_run_in_parameter_order_and_stop_at_the_first_failure():
    with pytest.raises(TypeError) as info:
        CFDLController(u_max="x", eta="y", l_u=1.5)
    assert notes_of(info.value) == ["while processing 'eta'"]
    with pytest.raises(TypeError) as info:
        ffdl_zn_tuning(CFDLController(), "k", 1.0, 1.0, 1.0)
    assert notes_of(info.value) == ["while processing 'controller'"]


def test_conversion_failure_comes_before_validation():
    with pytest.raises(TypeError) as info:
        CFDLController(eta=3.0, u_max="x")
    assert notes_of(info.value) == ["while processing 'u_max'"]


class Number:
    """A user number type with only the conversion methods."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return float(self.value)

    def __index__(self):
        return int(self.value)


ACCEPTED_CASES = [
    (lambda: CFDLController(eta=1, mu=True, initial_phi=Number(0.5)).update(1, 2)[0], 5 / 27),
    (lambda: PFDLController(l_u=Number(1), u0=numpy.float64(0.0)).update(numpy.float32(1.0), 2), 5 / 27),
    (lambda: CFDLController(u_min=None, u_max=numpy.int64(3)).update(1.0, 2.0)[0], 5 / 27),
    (lambda: pid_to_pfdl(2, 4, 1, 0.5, order=numpy.uint8(1)), [-2.0]),
    (lambda: load_config_from_yaml(numpy.bool_(False)), load_config_from_yaml(False)),
    (lambda: load_config_from_yaml(False, path="does-not-exist.yaml"), load_config_from_yaml(False)),
]


@pytest.mark.parametrize("call,expected", ACCEPTED_CASES)
def test_conversion_accepts(call, expected):
    assert call() == expected


class IndexOnly:
    def __index__(self):
        return 2


def test_float_conversion_accepts_an_index_only_object():
    c = CFDLController(eta=IndexOnly())
    assert c.__getstate__()["eta"] == 2.0
    assert PFDLController(l_u=IndexOnly()).get_phi() == [0.5, 0.5]


def test_generator_is_not_a_sequence():
    with pytest.raises(TypeError) as info:
        PFDLController().set_phi_hat(x for x in (0.1, 0.2))
    assert str(info.value) == "'generator' object is not an instance of 'Sequence'"
    assert notes_of(info.value) == ["while processing 'phi'"]


def test_float_sequence_accepts_any_sequence_type():
    p = PFDLController(l_u=3)
    for value in ([0.1, 0.2, 0.3], (0.1, 0.2, 0.3), numpy.array([0.1, 0.2, 0.3]), range(1, 4)):
        p.set_phi_hat(value)
        assert p.get_phi() == [float(v) for v in value]


def test_float_sequence_conversion_survives_a_list_changed_by_an_item():
    values = []

    class Shrinker:
        def __float__(self):
            values.clear()
            return 0.7

    values.extend([Shrinker(), 0.2, 0.3])
    p = PFDLController(l_u=3)
    p.set_phi_hat(values)
    assert p.get_phi()[0] == 0.7


def test_numpy_bool_true_reads_the_file(tmp_path):
    path = tmp_path / "c.yaml"
    path.write_text("eta: 0.5\n", encoding="utf-8")
    assert load_config_from_yaml(numpy.bool_(True), str(path))[0] == 0.5


# ---------------------------------------------------------------- access flag


@pytest.mark.parametrize(
    "inner,message",
    [
        ("get_phi", "Already mutably borrowed"),
        ("__repr__", "Already mutably borrowed"),
        ("__getstate__", "Already mutably borrowed"),
        ("set_mu", "Already borrowed"),
        ("reset", "Already borrowed"),
        ("update", "Already borrowed"),
    ],
)
def test_reentrant_call_during_a_changing_call_is_refused(single_loop_class, inner, message):
    c = single_loop_class()
    args = {"set_mu": (2.0,), "update": (1.0, 2.0)}.get(inner, ())
    hook = Reentrant(lambda: getattr(c, inner)(*args), value=0.5)
    assert c.set_eta(hook) is None
    assert isinstance(hook.error, RuntimeError)
    assert str(hook.error) == message
    assert "eta=0.5000, mu=1.0000" in repr(c)
    assert c.__getstate__()["eta"] == 0.5


def test_access_is_released_after_a_failed_conversion():
    c = CFDLController()
    with pytest.raises(TypeError):
        c.update(1.0, "x")
    assert c.update(1.0, 2.0)[0] == 5 / 27


def test_tuning_functions_convert_their_scalars_before_taking_access():
    c = FFDLController(l_y=1, l_u=1, lambda_=0.25, initial_phi=1.0)
    seen = []
    hook = Reentrant(lambda: seen.append(c.get_phi()), value=1.0)
    assert ffdl_zn_tuning(c, hook, 2.0, 1.0, 0.5) == [2.25, 0.375]
    assert hook.error is None and seen == [[1.0, 1.0]]
    hook = Reentrant(lambda: c.set_eta(0.9), value=1.0)
    assert apply_ffdl_zn_tuning(c, hook, 2.0, 1.0, 0.5) is None
    assert hook.error is None


def test_conflict_inside_a_tuning_function_is_an_internal_error():
    c = FFDLController(l_y=1, l_u=1)
    p = PFDLController()
    inside = threading.Event()
    release = threading.Event()

    def hold():
        inside.set()
        assert release.wait(10)
        return 1.0

    hook = Reentrant(hold, value=0.5)
    worker_c = threading.Thread(target=lambda: c.set_eta(hook))
    worker_c.start()
    try:
        assert inside.wait(10)
        with pytest.raises(BaseException) as info:
            ffdl_zn_tuning(c, 1.0, 2.0, 1.0, 0.5)
        assert type(info.value).__name__ == "InternalError"
        with pytest.raises(BaseException) as info:
            apply_ffdl_critical_tuning(c, 2.0, 1.0, 0.5)
        assert type(info.value).__name__ == "InternalError"
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            c.get_phi()
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            c.reset()
    finally:
        release.set()
        worker_c.join(10)
    assert c.__getstate__()["rho_vector"] is None
    assert ffdl_zn_tuning(c, 1.0, 2.0, 1.0, 0.5) == ffdl_zn_tuning(c, 1.0, 2.0, 1.0, 0.5)

    inside.clear()
    release.clear()
    hook = Reentrant(hold, value=0.5)
    worker_p = threading.Thread(target=lambda: p.update(hook, 2.0))
    worker_p.start()
    try:
        assert inside.wait(10)
        with pytest.raises(BaseException) as info:
            apply_pfdl_initial_guess(p, [0.1, 0.2])
        assert type(info.value).__name__ == "InternalError"
    finally:
        release.set()
        worker_p.join(10)
    assert p.get_phi() == [0.5, 0.5]


# ---------------------------------------------------------------- internal error


def provoke_internal_error(controller):
    """Steps `controller` expecting the internal error; returns the exception."""
    try:
        try:
            controller.update(1.0, 2.0)
        except Exception:  # noqa: BLE001 - the internal error must not be caught here
            pytest.fail("the internal error was caught by `except Exception`")
    except BaseException as error:  # noqa: BLE001
        return error
    pytest.fail("no internal error was raised")


def test_internal_error_derives_directly_from_base_exception(capfd):
    f = FFDLController()
    f.set_phi_hat([0.5])
    error = provoke_internal_error(f)
    error_type = type(error)
    assert error_type.__name__ == "InternalError"
    assert error_type.__module__ == "ovik._ovik_core"
    assert error_type.__bases__ == (BaseException,)
    assert not isinstance(error, Exception)
    assert len(error.args) == 1 and isinstance(error.args[0], str) and error.args[0]
    assert capfd.readouterr().err != ""


def test_internal_error_leaves_the_controller_unchanged_and_usable():
    f = FFDLController()
    f.update(0.3, 1.0)
    f.set_phi_hat([0.5])
    before = (f.get_phi(), f.__getstate__(), repr(f))
    error = provoke_internal_error(f)
    assert type(error).__name__ == "InternalError"
    assert (f.get_phi(), f.__getstate__(), repr(f)) == before

    f.set_phi_hat([0.5, 0.5, 0.5])
    reference = FFDLController()
    reference.update(0.3, 1.0)
    reference.set_phi_hat([0.5, 0.5, 0.5])
    assert f.update_logged(1.0, 2.0) == reference.update_logged(1.0, 2.0)


def test_internal_error_is_the_same_type_every_time():
    f = FFDLController()
    f.set_rho_vector([1.0])
    first = provoke_internal_error(f)
    p = PFDLController()
    p.set_phi_hat([])
    second = provoke_internal_error(p)
    assert type(first) is type(second)


def test_internal_error_is_caught_by_name():
    import ovik

    f = FFDLController()
    f.set_phi_hat([])
    with pytest.raises(ovik.InternalError) as info:
        f.update(0.0, 1.0)
    assert type(info.value) is ovik.InternalError is _ovik_core.InternalError
    assert "InternalError" not in _ovik_core.__all__


def test_internal_error_is_created_once_whether_raised_or_named_first():
    script = """
import ovik
from ovik import _ovik_core
f = _ovik_core.FFDLController()
f.set_phi_hat([])
try:
    f.update(0.0, 1.0)
except BaseException as error:
    raised = type(error)
assert raised is _ovik_core.InternalError is ovik.InternalError
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("module", ["ovik._ovik_core", "ovik"])
def test_other_missing_names_still_raise_attribute_error(module):
    with pytest.raises(AttributeError) as info:
        getattr(importlib.import_module(module), "InternalErrors")
    assert str(info.value) == f"module '{module}' has no attribute 'InternalErrors'"
