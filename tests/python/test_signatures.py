"""The three descriptions of every callable agree: the text signature the module shows, the
argument table it binds by, and the type stub. Stubtest compares the stub with the module as
well; this keeps the comparison in the ordinary test run."""

import ast
import inspect
import types
from pathlib import Path

import pytest

from ovik import _ovik_core

STUB = Path(__file__).resolve().parents[2] / "python" / "ovik" / "_ovik_core.pyi"


def parameters_of(definition: ast.FunctionDef) -> list[inspect.Parameter]:
    args = definition.args
    assert not args.kwonlyargs and args.vararg is None and args.kwarg is None
    positional = [*args.posonlyargs, *args.args]
    defaults = [inspect.Parameter.empty] * (len(positional) - len(args.defaults))
    defaults += [ast.literal_eval(d) for d in args.defaults]
    kinds = [inspect.Parameter.POSITIONAL_ONLY] * len(args.posonlyargs)
    kinds += [inspect.Parameter.POSITIONAL_OR_KEYWORD] * len(args.args)
    return [inspect.Parameter(a.arg, k, default=d) for a, k, d in zip(positional, kinds, defaults)]


def stub_signatures() -> dict[str, list[inspect.Parameter]]:
    """The parameters of every function and public class method of the stub by dotted name,
    without the receiver (self, cls); a class's __new__ stands for the class itself, and
    properties are left out."""
    found = {}
    for node in ast.parse(STUB.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.FunctionDef):
            found[node.name] = parameters_of(node)
        elif isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and not item.decorator_list:
                    name = node.name if item.name == "__new__" else f"{node.name}.{item.name}"
                    found[name] = parameters_of(item)[1:]
    return found


STUB_SIGNATURES = stub_signatures()


def runtime_object(dotted: str) -> object:
    obj: object = _ovik_core
    for part in dotted.split("."):
        obj = getattr(obj, part)
    return obj


def runtime_parameters(dotted: str) -> list[inspect.Parameter]:
    """The parameters the text signature shows, without a method's self."""
    parameters = list(inspect.signature(runtime_object(dotted)).parameters.values())
    return parameters[1:] if "." in dotted else parameters


def described(parameters: list[inspect.Parameter]) -> list[tuple[str, object, type, object]]:
    """Name, kind and default (with its type, so that 0 and 0.0 differ) of each parameter."""
    return [(p.name, p.kind, type(p.default), p.default) for p in parameters]


@pytest.mark.parametrize("dotted", STUB_SIGNATURES)
def test_text_signature_matches_the_stub(dotted: str) -> None:
    assert described(runtime_parameters(dotted)) == described(STUB_SIGNATURES[dotted])


def test_the_stub_and_the_module_list_the_same_callables() -> None:
    runtime_names = set()
    for name in _ovik_core.__all__:
        obj = getattr(_ovik_core, name)
        runtime_names.add(name)
        if isinstance(obj, type):
            runtime_names.update(
                f"{name}.{attr}" for attr, value in vars(obj).items() if isinstance(value, types.MethodDescriptorType)
            )
    assert set(STUB_SIGNATURES) == runtime_names


def instance_for(dotted: str) -> object:
    owner = runtime_object(dotted.split(".")[0])
    return owner(2) if owner.__name__.startswith("Mimo") else owner()


def bound_callable(dotted: str):
    if "." not in dotted:
        return runtime_object(dotted)
    return getattr(instance_for(dotted), dotted.split(".")[1])


WITH_PARAMETERS = [name for name in STUB_SIGNATURES if runtime_parameters(name)]


@pytest.mark.parametrize("dotted", WITH_PARAMETERS)
def test_every_shown_parameter_binds_by_keyword(dotted: str) -> None:
    # An object no conversion accepts: binding succeeds, then the first conversion fails and
    # names its parameter. An unknown keyword would fail before, without a note.
    parameters = runtime_parameters(dotted)
    with pytest.raises(TypeError) as raised:
        bound_callable(dotted)(**{p.name: object() for p in parameters})
    assert raised.value.__notes__ == [f"while processing '{parameters[0].name}'"]


SINGLE_LOOP = [_ovik_core.CFDLController, _ovik_core.PFDLController, _ovik_core.FFDLController]


@pytest.mark.parametrize("cls", SINGLE_LOOP, ids=lambda cls: cls.__name__)
def test_omitted_constructor_arguments_take_the_shown_defaults(cls: type) -> None:
    shown = tuple(p.default for p in inspect.signature(cls).parameters.values())
    applied = cls().__getnewargs__()
    assert [(type(v), v) for v in applied] == [(type(v), v) for v in shown]


MULTI_LOOP = [_ovik_core.MimoCfdlController, _ovik_core.MimoPfdlController, _ovik_core.MimoFfdlController]


def mimo_run(controller: object, scale: float) -> list[object]:
    """Steps from an estimate of every layer scaled by `scale` (near the norm band's edges the
    band decides whether a layer is reset), then resets."""
    dim = 2
    controller.set_phi_hat([[[scale if i == j else 0.0 for j in range(dim)] for i in range(dim)] for _ in controller.get_phi()])
    outputs = [controller.update([0.1 * k, -0.2 * k], [1.0, 0.5]) for k in range(4)]
    estimate = controller.get_phi()
    controller.reset()
    return [outputs, estimate, controller.get_phi()]


@pytest.mark.parametrize("cls", MULTI_LOOP, ids=lambda cls: cls.__name__)
@pytest.mark.parametrize("scale", [0.5, 0.7e6, 0.8e-6])
def test_omitted_multi_loop_arguments_act_as_the_shown_defaults(cls: type, scale: float) -> None:
    # The multi-loop classes do not return their parameters; they must step alike.
    shown = {p.name: p.default for p in inspect.signature(cls).parameters.values() if p.name != "dim"}
    assert mimo_run(cls(2), scale) == mimo_run(cls(2, **shown), scale)


@pytest.mark.parametrize(
    ("function", "arguments"),
    [
        (_ovik_core.pid_to_pfdl, (1.2, 10.0, 0.5, 1.0)),
        (_ovik_core.zn_response_to_pfdl, (2.0, 30.0, 5.0, 1.0)),
        (_ovik_core.critical_proportional_to_pfdl, (4.0, 20.0, 1.0)),
    ],
    ids=lambda value: getattr(value, "__name__", ""),
)
def test_omitted_order_takes_the_shown_default(function, arguments: tuple[float, ...]) -> None:
    order = inspect.signature(function).parameters["order"].default
    assert function(*arguments) == function(*arguments, order=order)
