"""The single-loop classes: construction, representation, stepping, estimate handling, setters,
and bit-for-bit agreement with a plain reference of the step arithmetic."""

import random

import pytest
from reference import single_loop
from support import (
    CFDL_FORM,
    EPS_POSITIVE,
    ETA_RANGE,
    FFDL_FORM,
    LAMBDA_POSITIVE,
    MU_POSITIVE,
    PFDL_FORM,
    RHO_RANGE,
    U_BOUNDS,
)

from ovik._ovik_core import CFDLController, FFDLController, PFDLController


# ---------------------------------------------------------------- representation

DEFAULT_TAIL = "eta=1.0000, mu=1.0000, rho=0.1000, lambda_=0.0200, eps=0.0000, l_y={}, l_u={}, initial_phi=0.5000, u0=0.0000)"


@pytest.mark.parametrize(
    "cls,orders", [(CFDLController, (0, 1)), (PFDLController, (0, 2)), (FFDLController, (1, 2))], ids=lambda v: str(v)
)
def test_repr_of_defaults(cls, orders):
    assert repr(cls()) == f"{cls.__name__}(" + DEFAULT_TAIL.format(*orders)


REPR_CASES = [
    (lambda c: None, dict(u_min=-1.0, u0=-0.5), "u0=-0.5000"),
    (lambda c: c.set_eta(float("nan")), {}, "eta=NaN"),
    (lambda c: c.set_mu(float("inf")), {}, "mu=inf"),
    (lambda c: c.set_rho(float("-inf")), {}, "rho=-inf"),
    (lambda c: c.set_u0(-0.0), {}, "u0=-0.0000"),
    (lambda c: c.set_u0(-0.00004), {}, "u0=-0.0000"),
    (lambda c: c.set_u0(0.03125), {}, "u0=0.0312"),  # a tie rounds to even
    (lambda c: c.set_u0(0.09375), {}, "u0=0.0938"),
    (lambda c: c.set_u0(0.00005), {}, "u0=0.0001"),  # just above the tie as a double
    (lambda c: c.set_eta(1e20), {}, "eta=100000000000000000000.0000"),
    (lambda c: c.set_lambda(-2.5e-3), {}, "lambda_=-0.0025"),
    (lambda c: c.set_eps(123.456789), {}, "eps=123.4568"),
    (lambda c: None, dict(eta=float("nan")), "eta=NaN"),
    (lambda c: None, dict(initial_phi=-3.0), "initial_phi=-3.0000"),
]


@pytest.mark.parametrize("change,kwargs,fragment", REPR_CASES, ids=[f for _, _, f in REPR_CASES])
def test_repr_formats_each_float_with_four_decimals(change, kwargs, fragment):
    c = CFDLController(**kwargs)
    change(c)
    assert fragment in repr(c)


def test_repr_does_not_show_the_bounds():
    assert repr(CFDLController(u_min=-1.0, u_max=2.0)) == repr(CFDLController())


# ---------------------------------------------------------------- construction


REFUSED_CASES = [
    (CFDLController, dict(l_u=2), CFDL_FORM),
    (CFDLController, dict(l_y=1), CFDL_FORM),
    (CFDLController, dict(l_u=0), CFDL_FORM),
    (CFDLController, dict(eta=3.0, l_u=2), ETA_RANGE),
    (CFDLController, dict(eta=0.0, mu=0.0), ETA_RANGE),
    (CFDLController, dict(eta=2.5), ETA_RANGE),
    (CFDLController, dict(mu=-1.0, lambda_=0.0), MU_POSITIVE),
    (CFDLController, dict(rho=0.0), RHO_RANGE),
    (CFDLController, dict(rho=1.5), RHO_RANGE),
    (CFDLController, dict(lambda_=0.0), LAMBDA_POSITIVE),
    (CFDLController, dict(eps=0.0), EPS_POSITIVE),
    (CFDLController, dict(eps=-1.0, u_min=1.0, u_max=0.0), EPS_POSITIVE),
    (CFDLController, dict(u_min=1.0, u_max=0.0), U_BOUNDS),
    (CFDLController, dict(u_min=1.0, u_max=0.0, l_u=5), U_BOUNDS),
    (PFDLController, dict(l_y=1), PFDL_FORM),
    (PFDLController, dict(l_u=0), PFDL_FORM),
    (PFDLController, dict(rho=2.0, l_u=0), RHO_RANGE),
    (FFDLController, dict(l_u=0), FFDL_FORM),
    (FFDLController, dict(l_y=5, l_u=0), FFDL_FORM),
    (FFDLController, dict(lambda_=-1.0, l_u=0), LAMBDA_POSITIVE),
]


@pytest.mark.parametrize("cls,kwargs,message", REFUSED_CASES, ids=[f"{c.__name__}-{k}" for c, k, _ in REFUSED_CASES])
def test_constructor_refuses(cls, kwargs, message):
    with pytest.raises(ValueError) as info:
        cls(**kwargs)
    assert type(info.value) is ValueError
    assert str(info.value) == message


ACCEPTED_CASES = [
    (CFDLController, dict(u_min=1.0, u_max=1.0)),
    (CFDLController, dict(eta=2.0, rho=1.0)),
    (CFDLController, dict(eta=float("nan"), mu=float("nan"), rho=float("nan"), lambda_=float("nan"), eps=float("nan"))),
    (CFDLController, dict(u_min=5.0)),
    (CFDLController, dict(u_min=float("nan"), u_max=-1.0)),
    (PFDLController, dict(l_u=1)),
    (PFDLController, dict(l_u=7)),
    (FFDLController, dict(l_y=0, l_u=1)),
    (FFDLController, dict(l_y=3)),
]


@pytest.mark.parametrize("cls,kwargs", ACCEPTED_CASES, ids=[f"{c.__name__}-{k}" for c, k in ACCEPTED_CASES])
def test_constructor_accepts(cls, kwargs, same_bits):
    c = cls(**kwargs)
    state = c.__getstate__()
    for key, value in kwargs.items():
        stored = state["lambda" if key == "lambda_" else key]
        assert same_bits(float(stored), float(value)) if isinstance(value, float) else stored == value


def test_constructor_takes_positional_arguments_in_parameter_order():
    c = FFDLController(0.9, 0.8, 0.7, 0.6, 0.5, 2, 3, 0.4, 0.3, -1.0, 1.0)
    assert c.__getnewargs__() == (0.9, 0.8, 0.7, 0.6, 0.5, 2, 3, 0.4, 0.3, -1.0, 1.0)


# ---------------------------------------------------------------- stepping

CFDL_FIRST = (5 / 27, 1.0, 0.0, 1.0, 0.5)


def test_cfdl_first_step(same_bits):
    result = CFDLController().update(1.0, 2.0)
    assert same_bits(result, CFDL_FIRST)


def test_cfdl_second_step_accepts_the_candidate(same_bits):
    c = CFDLController()
    c.update(1.0, 2.0)
    du = 5 / 27
    candidate = ((((0.5 - du * 0.5) * 1.0) * du) / (du * du + 1.0)) + 0.5
    u = ((0.1 * candidate) * (2.0 - 1.5)) / (candidate * candidate + 0.02) + du
    result = c.update(1.5, 2.0)
    assert same_bits(result, (u, 0.5, du, 0.5, candidate))
    assert candidate == pytest.approx(0.5729443, abs=1e-7)
    assert u == pytest.approx(0.267442, abs=1e-6)
    state = c.__getstate__()
    assert (state["u_prev2"], state["u_prev"], state["y_prev"]) == (du, u, 1.5)


def test_pfdl_first_step(same_bits):
    p = PFDLController()
    assert same_bits(p.update_logged(1.0, 2.0), (5 / 27, 1.0, [0.0, 0.0], 1.0, [0.5, 0.5]))
    assert p.__getstate__()["u_hist"] == [5 / 27, 0.0, 0.0]
    assert same_bits(PFDLController().update(1.0, 2.0), 5 / 27)


def test_ffdl_first_step(same_bits):
    f = FFDLController()
    assert same_bits(f.update_logged(1.0, 2.0), (5 / 54, 1.0, [0.0, 0.0, 0.0], 1.0, [0.5, 0.5, 0.5]))
    state = f.__getstate__()
    assert state["y_hist"] == [1.0, 0.0]
    assert state["u_hist"] == [5 / 54, 0.0, 0.0]


@pytest.mark.parametrize("l_y,l_u", [(0, 1), (2, 1), (3, 2)])
def test_ffdl_increment_vector_has_one_component_per_order(l_y, l_u):
    f = FFDLController(l_y=l_y, l_u=l_u)
    f.update(1.0, 2.0)
    _, _, delta_h, _, phi = f.update_logged(1.5, 2.0)
    assert len(delta_h) == l_y + l_u
    if l_y > 0:
        assert delta_h[0] == 1.0  # the previous output increment comes first
    assert len(phi) == l_y + l_u


def test_update_results_are_python_floats():
    for value in CFDLController().update(1, 2):
        assert type(value) is float
    u, dy, dh, e, phi = FFDLController().update_logged(1, 2)
    assert all(type(v) is float for v in (u, dy, e, *dh, *phi))
    assert type(dh) is list and type(phi) is list


# ---------------------------------------------------------------- estimate


@pytest.mark.parametrize("cls,phi", [(CFDLController, [0.5]), (PFDLController, [0.5, 0.5]), (FFDLController, [0.5] * 3)])
def test_get_phi_returns_a_fresh_copy(cls, phi):
    c = cls()
    first = c.get_phi()
    assert first == phi
    first.append(9.0)
    first[0] = 7.0
    assert c.get_phi() == phi
    assert c.get_phi() is not c.get_phi()


@pytest.mark.parametrize("value,count", [([0.8, 0.1], 2), ([], 0), ((1.0, 2.0, 3.0), 3)])
def test_cfdl_set_phi_hat_needs_exactly_one_value(value, count):
    c = CFDLController()
    c.update(1.0, 2.0)
    before = c.__getstate__()
    with pytest.raises(ValueError) as info:
        c.set_phi_hat(value)
    assert str(info.value) == f"CFDL 的 phi_hat 长度必须为 1，实际为 {count}"
    assert c.__getstate__() == before


def test_cfdl_set_phi_hat_sets_estimate_and_reset_value():
    c = CFDLController()
    c.set_phi_hat((0.8,))
    assert c.get_phi() == [0.8]
    c.update(1.0, 2.0)
    c.reset()
    assert c.get_phi() == [0.8]
    assert "initial_phi=0.5000" in repr(c)


@pytest.mark.parametrize("cls", [PFDLController, FFDLController])
def test_vector_set_phi_hat_sets_estimate_and_reset_vector(cls):
    c = cls()
    values = [0.7, 0.1, 0.2][: len(c.get_phi())]
    c.set_phi_hat(values)
    assert c.get_phi() == values
    c.update(1.0, 2.0)
    c.update(1.4, 2.0)
    c.reset()
    assert c.get_phi() == values


def test_cfdl_set_initial_phi_acts_at_reset():
    c = CFDLController()
    c.set_initial_phi(0.9)
    assert "initial_phi=0.9000" in repr(c)
    assert c.get_phi() == [0.5]
    c.reset()
    assert c.get_phi() == [0.9]


def test_cfdl_reset_rule_returns_to_the_new_initial_phi():
    c = CFDLController()
    c.set_initial_phi(0.9)
    c.update(1.0, 2.0)  # the input increment is zero, so the estimate resets
    assert c.get_phi() == [0.9]


@pytest.mark.parametrize("cls", [PFDLController, FFDLController])
def test_vector_set_initial_phi_acts_at_reset(cls):
    c = cls(l_u=2) if cls is PFDLController else cls(l_y=0, l_u=2)
    c.set_initial_phi([0.9, 0.1])
    assert c.get_phi() == [0.5, 0.5]
    assert "initial_phi=0.9000" in repr(c)
    assert c.__getstate__()["initial_phi"] == 0.9
    c.reset()
    assert c.get_phi() == [0.9, 0.1]


@pytest.mark.parametrize("cls", [PFDLController, FFDLController])
def test_vector_set_initial_phi_refuses_an_empty_sequence(cls):
    c = cls()
    c.update(1.0, 2.0)
    before = (c.__getstate__(), repr(c), c.get_phi())
    with pytest.raises(ValueError):
        c.set_initial_phi([])
    assert (c.__getstate__(), repr(c), c.get_phi()) == before
    c.reset()
    assert c.get_phi() == [0.5] * len(before[2])


# ---------------------------------------------------------------- setters


def test_setters_store_values_the_constructor_would_refuse():
    c = CFDLController(u_max=0.5)
    c.set_eta(5.0)
    c.set_mu(-1.0)
    c.set_rho(3.0)
    c.set_lambda(0.0)
    c.set_eps(-2.0)
    c.set_u_min(1.0)
    assert repr(c) == (
        "CFDLController(eta=5.0000, mu=-1.0000, rho=3.0000, lambda_=0.0000, eps=-2.0000, l_y=0, l_u=1, "
        "initial_phi=0.5000, u0=0.0000)"
    )
    state = c.__getstate__()
    assert (state["u_min"], state["u_max"]) == (1.0, 0.5)


def test_crossed_bounds_give_the_upper_bound():
    c = CFDLController(u_max=0.5)
    c.set_u_min(1.0)
    assert c.update(1.0, 2.0)[0] == 0.5


def test_set_u0_acts_from_the_next_reset():
    c = CFDLController()
    c.set_u0(2.0)
    assert "u0=2.0000" in repr(c)
    assert c.update(1.0, 2.0)[0] == 5 / 27
    c.reset()
    state = c.__getstate__()
    assert (state["u_prev"], state["u_prev2"]) == (2.0, 2.0)
    assert c.update(1.0, 2.0)[0] == 5 / 27 + 2.0

    p = PFDLController()
    p.update(1.0, 2.0)
    p.set_u0(2.0)
    assert p.__getstate__()["u_hist"] == [5 / 27, 0.0, 0.0]
    p.reset()
    assert p.__getstate__()["u_hist"] == [2.0, 2.0, 2.0]


def test_set_u_min_none_removes_the_bound(single_loop_class):
    c = single_loop_class(u_min=1.0)
    first = c.update(1.0, 2.0)
    assert (first[0] if isinstance(first, tuple) else first) == 1.0
    c.set_u_min(None)
    c.reset()
    first = c.update(1.0, 2.0)
    assert (first[0] if isinstance(first, tuple) else first) < 1.0
    assert c.__getstate__()["u_min"] is None


def test_set_u_max_none_removes_the_bound():
    c = CFDLController(u_max=0.1)
    assert c.update(1.0, 2.0)[0] == 0.1
    c.set_u_max(None)
    c.reset()
    assert c.update(1.0, 2.0)[0] == 5 / 27


def test_set_u_min_requires_its_argument():
    with pytest.raises(TypeError) as info:
        CFDLController().set_u_min()
    assert str(info.value) == "CFDLController.set_u_min() missing 1 required positional argument: 'u_min'"


def test_set_phi_hat_refuses_a_string_with_a_note():
    with pytest.raises(TypeError) as info:
        CFDLController().set_phi_hat("ab")
    assert info.value.__notes__ == ["while processing 'phi'"]


def test_set_rho_vector_is_used_by_the_next_step():
    plain, weighted = FFDLController(l_y=1, l_u=1), FFDLController(l_y=1, l_u=1)
    weighted.set_rho_vector([1.0, 1.0])
    assert weighted.__getstate__()["rho_vector"] == [1.0, 1.0]
    u_plain = plain.update(1.0, 2.0)
    u_weighted = weighted.update(1.0, 2.0)
    assert u_weighted == pytest.approx(10 * u_plain)
    weighted.reset()
    assert weighted.__getstate__()["rho_vector"] == [1.0, 1.0]


# ---------------------------------------------------------------- agreement with the reference

FORMS = {
    "cfdl": (CFDLController, single_loop.Cfdl),
    "pfdl": (PFDLController, single_loop.Pfdl),
    "ffdl": (FFDLController, single_loop.Ffdl),
}


def random_params(rng, form):
    l_y = {"cfdl": 0, "pfdl": 0, "ffdl": rng.randint(0, 3)}[form]
    l_u = {"cfdl": 1, "pfdl": rng.randint(1, 4), "ffdl": rng.randint(1, 3)}[form]
    u_min = rng.choice([None, rng.uniform(-3.0, -0.5)])
    u_max = rng.choice([None, rng.uniform(0.5, 3.0)])
    return dict(
        eta=rng.uniform(0.05, 2.0),
        mu=rng.uniform(0.01, 3.0),
        rho=rng.uniform(0.05, 1.0),
        lambda_=rng.uniform(0.001, 2.0),
        eps=rng.choice([1e-5, 1e-3, rng.uniform(0.01, 0.3)]),
        l_y=l_y,
        l_u=l_u,
        initial_phi=rng.choice([0.5, rng.uniform(-2.0, 2.0)]),
        u0=rng.uniform(-1.0, 1.0),
        u_min=u_min,
        u_max=u_max,
    )


def drive(rng, controller, reference, form, steps=200):
    """Runs both through a noisy first-order plant, changing parameters and resetting on the way;
    yields (step, controller's result, reference's result)."""
    y = 0.0
    yd = 1.0
    step_name = "update" if form == "cfdl" else "update_logged"
    for k in range(steps):
        if k % 37 == 0:
            yd = rng.uniform(-2.0, 2.0)
        if k == 90:
            changes = dict(eta=rng.uniform(0.1, 2.0), rho=rng.uniform(0.1, 1.0), lambda_=rng.uniform(0.01, 1.0),
                           mu=0.5, eps=1e-4, u_min=-1.5, u_max=None)
            for name, value in changes.items():
                getattr(controller, "set_" + name.rstrip("_"))(value)  # lambda_ has set_lambda
                setattr(reference, name, value)
        if k == 150:
            controller.set_u0(0.25)
            reference.u0 = 0.25
            controller.reset()
            reference.reset()
        got = getattr(controller, step_name)(y, yd)
        yield k, got, getattr(reference, step_name)(y, yd)
        y = 0.7 * y + 0.4 * got[0] + rng.uniform(-0.05, 0.05)


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("form", list(FORMS))
def test_steps_agree_bit_for_bit_with_the_reference(form, seed, same_bits):
    rng = random.Random(f"{form}-{seed}")
    kwargs = random_params(rng, form)
    cls, reference_cls = FORMS[form]
    controller = cls(**kwargs)
    reference = reference_cls(**kwargs)
    if form == "ffdl" and seed % 2 == 1:
        rho_vector = [rng.uniform(0.1, 1.5) for _ in range(kwargs["l_y"] + kwargs["l_u"])]
        controller.set_rho_vector(rho_vector)
        reference.rho_vector = rho_vector
    for k, got, want in drive(rng, controller, reference, form):
        assert same_bits(got, want), f"step {k}: {got} != {want}"
    assert same_bits(controller.get_phi(), reference.get_phi())


@pytest.mark.parametrize("form", list(FORMS))
def test_two_controllers_fed_the_same_sequence_agree(form, same_bits):
    rng = random.Random(f"twins-{form}")
    kwargs = random_params(rng, form)
    cls, _ = FORMS[form]
    first, second = cls(**kwargs), cls(**kwargs)
    for _ in range(2000):
        y, yd = rng.uniform(-5.0, 5.0), rng.uniform(-5.0, 5.0)
        assert same_bits(first.update(y, yd), second.update(y, yd))
    assert first.__getstate__() == second.__getstate__()


def test_reference_reproduces_the_documented_first_steps(same_bits):
    assert same_bits(single_loop.Cfdl().update(1.0, 2.0), CFDL_FIRST)
    f = single_loop.Ffdl()
    assert same_bits(f.update_logged(1.0, 2.0), (5 / 54, 1.0, [0.0, 0.0, 0.0], 1.0, [0.5, 0.5, 0.5]))


@pytest.mark.parametrize(
    "l_u,phi_hat,phi_init",
    [(2, [0.5], None), (3, [0.4, 0.3, 0.2, 0.1], None), (3, None, [0.9]), (1, [0.6, -0.2], [0.7])],
    ids=["short", "long", "short-reset-vector", "long-order-one"],
)
def test_pfdl_keeps_working_with_an_estimate_of_another_length(l_u, phi_hat, phi_init, same_bits):
    p = PFDLController(l_u=l_u)
    reference = single_loop.Pfdl(l_u=l_u)
    if phi_hat is not None:
        p.set_phi_hat(phi_hat)
        reference.phi_hat, reference.phi_init = list(phi_hat), list(phi_hat)
    if phi_init is not None:
        p.set_initial_phi(phi_init)
        reference.phi_init = list(phi_init)
    rng = random.Random(l_u)
    y = 0.0
    for k in range(60):
        got = p.update_logged(y, 1.0)
        assert same_bits(got, reference.update_logged(y, 1.0)), f"step {k}"
        y = 0.6 * y + 0.5 * got[0] + rng.uniform(-0.02, 0.02)


def test_ffdl_step_that_cannot_run_changes_nothing(internal_error):
    f = FFDLController()
    f.update(0.4, 1.0)
    f.set_initial_phi([0.9])  # too short for the component the reset rule tests
    before = (f.__getstate__(), f.get_phi(), repr(f))
    with pytest.raises(BaseException) as info:
        f.update(0.4, 1.0)
    assert type(info.value) is internal_error
    assert (f.__getstate__(), f.get_phi(), repr(f)) == before
    f.set_initial_phi([0.9, 0.8, 0.7])
    f.update(0.4, 1.0)
    assert len(f.get_phi()) == 3
    f.reset()
    assert f.get_phi() == [0.9, 0.8, 0.7]
