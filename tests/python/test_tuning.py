"""PFDL pseudo-gradient initial values, FFDL step-factor tuning and the applying functions."""

import math

import pytest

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
    pid_to_pfdl,
    zn_response_to_pfdl,
)

UNSUPPORTED = "整定不支持当前伪阶数"
INVALID = "整定参数非法"
NAN = float("nan")


def pid_reference(kp, ti, td, ts, order):
    n = -kp
    full = [(n * ts) / ti, (kp * (td + ts)) / ts, (n * td) / ts]
    return [n] if order == 1 else full[:order]


# ---------------------------------------------------------------- formats A, B and C

EXAMPLES = [
    (lambda: pid_to_pfdl(2.0, 4.0, 1.0, 0.5), [-0.25, 6.0, -4.0]),
    (lambda: pid_to_pfdl(2.0, 4.0, 1.0, 0.5, order=2), [-0.25, 6.0]),
    (lambda: pid_to_pfdl(2.0, 4.0, 1.0, 0.5, order=1), [-2.0]),
    (lambda: pid_to_pfdl(2.0, 4.0, 1.0, 0.5, 3), [-0.25, 6.0, -4.0]),
    (lambda: zn_response_to_pfdl(1.2, 1.0, 1.0, 0.5), [-0.25, 2.0, -1.0]),
    (lambda: critical_proportional_to_pfdl(5.0, 2.0, 0.5), [-1.5, 4.5, -1.5]),
    (lambda: critical_proportional_to_pfdl(5.0, 2.0, 0.5, order=1), [-3.0]),
    (lambda: pid_to_pfdl(1.0, 1.0, 0.0, 0.1), pid_reference(1.0, 1.0, 0.0, 0.1, 3)),
    (lambda: pid_to_pfdl(-2.0, 4.0, 1.0, 0.5), [0.25, -6.0, 4.0]),
]


@pytest.mark.parametrize("call,expected", EXAMPLES)
def test_documented_examples(call, expected, same_bits):
    result = call()
    assert type(result) is list
    assert all(type(v) is float for v in result)
    assert same_bits(result, expected)


@pytest.mark.parametrize("order", [1, 2, 3])
@pytest.mark.parametrize("kp,ti,td,ts", [(2.0, 4.0, 1.0, 0.5), (0.37, 1.3, 0.11, 0.07), (-1.9, 0.3, 2.7, 0.9)])
def test_pid_to_pfdl_matches_its_formula_bit_for_bit(kp, ti, td, ts, order, same_bits):
    assert same_bits(pid_to_pfdl(kp, ti, td, ts, order), pid_reference(kp, ti, td, ts, order))


@pytest.mark.parametrize("k,tau,time_delay,ts", [(1.2, 1.0, 1.0, 0.5), (0.7, 3.1, 0.45, 0.1)])
def test_zn_response_goes_through_its_pid_settings(k, tau, time_delay, ts, same_bits):
    kp = 1.2 / ((k * time_delay) / tau)
    expected = pid_reference(kp, time_delay + time_delay, time_delay * 0.5, ts, 3)
    assert same_bits(zn_response_to_pfdl(k, tau, time_delay, ts), expected)


@pytest.mark.parametrize("ku,tu,ts", [(5.0, 2.0, 0.5), (1.7, 0.9, 0.03)])
def test_critical_goes_through_its_pid_settings(ku, tu, ts, same_bits):
    expected = pid_reference(ku * 0.6, 0.5 * tu, tu * 0.125, ts, 3)
    assert same_bits(critical_proportional_to_pfdl(ku, tu, ts), expected)


def test_zero_gain_gives_a_negative_zero(same_bits):
    assert same_bits(pid_to_pfdl(0.0, 1.0, 1.0, 1.0, order=1), [-0.0])


@pytest.mark.parametrize(
    "call",
    [
        lambda: pid_to_pfdl(NAN, 1.0, 1.0, 1.0),
        lambda: pid_to_pfdl(1.0, NAN, NAN, NAN),
        lambda: zn_response_to_pfdl(NAN, 1.0, 1.0, 1.0),
        lambda: critical_proportional_to_pfdl(1.0, 1.0, NAN),
    ],
)
def test_nan_input_passes_and_spreads(call):
    result = call()
    assert len(result) == 3 and all(math.isnan(v) for v in result)


@pytest.mark.parametrize("order", [0, 4, 5, 2**64 - 1])
@pytest.mark.parametrize(
    "function,args",
    [
        (pid_to_pfdl, (1.0, 0.0, -1.0, 0.0)),
        (pid_to_pfdl, (2.0, 4.0, 1.0, 0.5)),
        (zn_response_to_pfdl, (0.0, 0.0, 0.0, 0.0)),
        (critical_proportional_to_pfdl, (-1.0, 0.0, 0.0)),
    ],
)
def test_unsupported_order_comes_before_the_input_tests(function, args, order):
    with pytest.raises(ValueError) as info:
        function(*args, order=order)
    assert str(info.value) == UNSUPPORTED


@pytest.mark.parametrize(
    "call",
    [
        lambda: pid_to_pfdl(1.0, 1.0, -0.1, 0.1),
        lambda: pid_to_pfdl(1.0, 0.0, 0.0, 0.1),
        lambda: pid_to_pfdl(1.0, 1.0, 0.0, 0.0),
        lambda: pid_to_pfdl(1.0, -1.0, 0.0, 0.1, order=1),
        *[
            (lambda i=i, v=v: zn_response_to_pfdl(*[v if j == i else 1.0 for j in range(4)]))
            for i in range(4)
            for v in (0.0, -1.0)
        ],
        *[
            (lambda i=i, v=v: critical_proportional_to_pfdl(*[v if j == i else 1.0 for j in range(3)]))
            for i in range(3)
            for v in (0.0, -2.0)
        ],
    ],
)
def test_invalid_input(call):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == INVALID


def test_order_must_be_an_integer_when_given():
    with pytest.raises(TypeError) as info:
        pid_to_pfdl(2.0, 4.0, 1.0, 0.5, order=None)
    assert info.value.__notes__ == ["while processing 'order'"]
    with pytest.raises(TypeError):
        zn_response_to_pfdl(1.2, 1.0, 1.0, 0.5, order=2.0)
    with pytest.raises(OverflowError):
        critical_proportional_to_pfdl(5.0, 2.0, 0.5, order=-1)
    assert len(critical_proportional_to_pfdl(5.0, 2.0, 0.5)) == 3


# ---------------------------------------------------------------- FFDL step factors


def ffdl(l_y, l_u=1, **kwargs):
    return FFDLController(l_y=l_y, l_u=l_u, **{"lambda_": 0.25, "initial_phi": 1.0, **kwargs})


def zn_reference(phi, lam, l_y, k, tau, time_delay, ts):
    h = phi[l_y]
    x = h * h + lam
    g = (k * time_delay) / tau
    if l_y == 1:
        return [(x * 0.9) / ((phi[0] * h) * g), (x * (ts * 0.9)) / ((h * (time_delay * 3.0)) * g)]
    return [
        (x * (((0.5 * time_delay) / ts + 1.0) * 1.2)) / (g * (h * phi[0])),
        (x * (time_delay * (-0.6))) / (g * ((ts * h) * phi[1])),
        (x * (ts * 0.6)) / ((h * g) * time_delay),
    ]


def critical_reference(phi, lam, l_y, ku, tu, ts):
    h = phi[l_y]
    x = h * h + lam
    if l_y == 1:
        return [((ku * 0.45) * x) / (phi[0] * h), (x * (ts * (ku * 0.45))) / (h * (tu * 0.83))]
    return [
        (x * (ku * (((0.125 * tu) / ts + 1.0) * 0.6))) / (h * phi[0]),
        (x * (ku * (tu * (-3.0)))) / (((40.0 * ts) * h) * phi[1]),
        (x * (ts * (ku * 1.2))) / (h * tu),
    ]


def test_documented_ffdl_examples():
    assert ffdl_zn_tuning(ffdl(1), 1.0, 2.0, 1.0, 0.5) == [2.25, 0.375]
    pi = ffdl_critical_tuning(ffdl(1), 2.0, 1.0, 0.5)
    assert pi[0] == pytest.approx(1.125, rel=1e-15)
    assert pi[1] == pytest.approx(1.25 * 0.45 / 0.83, rel=1e-15)
    assert ffdl_zn_tuning(ffdl(2), 1.0, 2.0, 1.0, 0.5) == [6.0, -3.0, 0.75]
    assert ffdl_critical_tuning(ffdl(2), 2.0, 1.0, 0.5) == [1.875, -0.375, 1.5]


def test_tau_and_time_delay_are_not_interchangeable(same_bits):
    swapped = ffdl_zn_tuning(ffdl(2), 1.0, 1.0, 2.0, 0.5)
    assert swapped != [6.0, -3.0, 0.75]
    assert same_bits(swapped, zn_reference([1.0] * 3, 0.25, 2, 1.0, 1.0, 2.0, 0.5))


@pytest.mark.parametrize("l_y", [1, 2])
def test_factors_follow_their_formulas_on_a_live_estimate(l_y, same_bits):
    c = ffdl(l_y, lambda_=0.13, initial_phi=0.8)
    for y in (0.2, 0.5, 0.9, 1.1, 1.0):
        c.update(y, 1.5)
    phi = c.get_phi()
    assert phi != [0.8] * (l_y + 1)
    assert same_bits(ffdl_zn_tuning(c, 1.3, 2.1, 0.7, 0.2), zn_reference(phi, 0.13, l_y, 1.3, 2.1, 0.7, 0.2))
    assert same_bits(ffdl_critical_tuning(c, 1.7, 3.3, 0.2), critical_reference(phi, 0.13, l_y, 1.7, 3.3, 0.2))


def test_factors_use_the_lambda_set_later(same_bits):
    c = ffdl(1)
    c.set_lambda(0.75)
    assert same_bits(ffdl_zn_tuning(c, 1.0, 2.0, 1.0, 0.5), zn_reference([1.0, 1.0], 0.75, 1, 1.0, 2.0, 1.0, 0.5))


ZN_ARGS = (1.0, 2.0, 1.0, 0.5)
CRITICAL_ARGS = (2.0, 1.0, 0.5)
FFDL_FUNCTIONS = [
    (ffdl_zn_tuning, ZN_ARGS),
    (apply_ffdl_zn_tuning, ZN_ARGS),
    (ffdl_critical_tuning, CRITICAL_ARGS),
    (apply_ffdl_critical_tuning, CRITICAL_ARGS),
]
FFDL_IDS = [f.__name__ for f, _ in FFDL_FUNCTIONS]


@pytest.mark.parametrize("orders", [dict(l_y=1, l_u=2), dict(l_y=0, l_u=1), dict(l_y=3, l_u=1), dict(l_y=2, l_u=2)])
@pytest.mark.parametrize("function,args", FFDL_FUNCTIONS, ids=FFDL_IDS)
def test_unsupported_orders_are_refused(function, args, orders):
    c = FFDLController(**orders)
    before = c.__getstate__()
    with pytest.raises(ValueError) as info:
        function(c, *args)
    assert str(info.value) == UNSUPPORTED
    with pytest.raises(ValueError) as info:
        function(c, *[-1.0] * len(args))
    assert str(info.value) == UNSUPPORTED
    assert c.__getstate__() == before


@pytest.mark.parametrize(
    "estimate",
    [[0.0, 1.0], [1.0, 0.0], [-0.0, 1.0], [1.0], [1.0, 1.0, 1.0]],
    ids=["zero-first", "zero-input", "negative-zero", "too-short", "too-long"],
)
@pytest.mark.parametrize("function,args", FFDL_FUNCTIONS, ids=FFDL_IDS)
def test_unusable_estimate_is_invalid(function, args, estimate):
    c = ffdl(1)
    c.set_phi_hat(estimate)
    with pytest.raises(ValueError) as info:
        function(c, *args)
    assert str(info.value) == INVALID


def test_zero_initial_phi_is_invalid():
    with pytest.raises(ValueError) as info:
        ffdl_zn_tuning(ffdl(2, initial_phi=0.0), *ZN_ARGS)
    assert str(info.value) == INVALID


@pytest.mark.parametrize("position", range(4))
@pytest.mark.parametrize("value", [0.0, -1.0])
def test_non_positive_scalar_is_invalid(position, value):
    args = [value if i == position else a for i, a in enumerate(ZN_ARGS)]
    for function in (ffdl_zn_tuning, apply_ffdl_zn_tuning):
        with pytest.raises(ValueError) as info:
            function(ffdl(1), *args)
        assert str(info.value) == INVALID
    if position < 3:
        args = [value if i == position else a for i, a in enumerate(CRITICAL_ARGS)]
        for function in (ffdl_critical_tuning, apply_ffdl_critical_tuning):
            with pytest.raises(ValueError) as info:
                function(ffdl(2), *args)
            assert str(info.value) == INVALID


def test_nan_scalar_and_nan_estimate_pass():
    assert all(math.isnan(v) for v in ffdl_zn_tuning(ffdl(1), NAN, 2.0, 1.0, 0.5))
    c = ffdl(1)
    c.set_phi_hat([NAN, 1.0])
    assert math.isnan(ffdl_critical_tuning(c, *CRITICAL_ARGS)[0])


@pytest.mark.parametrize(
    "compute,apply,args",
    [(ffdl_zn_tuning, apply_ffdl_zn_tuning, ZN_ARGS), (ffdl_critical_tuning, apply_ffdl_critical_tuning, CRITICAL_ARGS)],
    ids=["zn", "critical"],
)
@pytest.mark.parametrize("l_y", [1, 2])
def test_apply_installs_exactly_the_computed_list(compute, apply, args, l_y, same_bits):
    c = ffdl(l_y)
    c.update(0.4, 1.0)
    before = c.__getstate__()
    expected = compute(c, *args)
    assert c.__getstate__() == before  # computing changes nothing
    assert apply(c, *args) is None
    after = c.__getstate__()
    assert same_bits(after["rho_vector"], expected)
    assert {k: v for k, v in after.items() if k != "rho_vector"} == {
        k: v for k, v in before.items() if k != "rho_vector"
    }
    c.reset()
    assert same_bits(c.__getstate__()["rho_vector"], expected)
    with pytest.raises(ValueError):
        apply(c, *[0.0] * len(args))
    assert same_bits(c.__getstate__()["rho_vector"], expected)
    c.set_rho(0.9)
    assert same_bits(c.__getstate__()["rho_vector"], expected)


def test_apply_replaces_a_vector_set_before():
    c = ffdl(1)
    c.set_rho_vector([9.0, 9.0, 9.0])
    apply_ffdl_zn_tuning(c, *ZN_ARGS)
    assert c.__getstate__()["rho_vector"] == [2.25, 0.375]


def test_applied_vector_is_used_by_the_law():
    tuned, manual = ffdl(1), ffdl(1)
    apply_ffdl_zn_tuning(tuned, *ZN_ARGS)
    manual.set_rho_vector([2.25, 0.375])
    for y in (0.1, 0.3, 0.2, 0.6):
        assert tuned.update_logged(y, 1.0) == manual.update_logged(y, 1.0)


# ---------------------------------------------------------------- PFDL initial guess


def test_apply_pfdl_initial_guess_installs_estimate_and_reset_vector():
    p = PFDLController(l_u=2)
    assert apply_pfdl_initial_guess(p, [0.3, -0.1]) is None
    assert p.get_phi() == [0.3, -0.1]
    p.update(1.0, 2.0)
    p.reset()
    assert p.get_phi() == [0.3, -0.1]
    assert "initial_phi=0.5000" in repr(p)


def test_apply_pfdl_initial_guess_takes_the_output_of_format_a():
    p = PFDLController(l_u=3)
    psi = pid_to_pfdl(2.0, 4.0, 1.0, 0.5)
    apply_pfdl_initial_guess(p, tuple(psi))
    assert p.get_phi() == [-0.25, 6.0, -4.0]


@pytest.mark.parametrize("psi", [[0.3], [], [0.1, 0.2, 0.3]])
def test_apply_pfdl_initial_guess_refuses_a_wrong_length(psi):
    p = PFDLController(l_u=2)
    p.update(1.0, 2.0)
    before = p.__getstate__()
    with pytest.raises(ValueError) as info:
        apply_pfdl_initial_guess(p, psi)
    assert str(info.value) == INVALID
    assert p.__getstate__() == before


CLASS_CHECKED_CALLS = [
    ("apply_pfdl_initial_guess", lambda c: apply_pfdl_initial_guess(c, [0.1, 0.2]), "PFDLController"),
    ("ffdl_zn_tuning", lambda c: ffdl_zn_tuning(c, *ZN_ARGS), "FFDLController"),
    ("apply_ffdl_zn_tuning", lambda c: apply_ffdl_zn_tuning(c, *ZN_ARGS), "FFDLController"),
    ("ffdl_critical_tuning", lambda c: ffdl_critical_tuning(c, *CRITICAL_ARGS), "FFDLController"),
    ("apply_ffdl_critical_tuning", lambda c: apply_ffdl_critical_tuning(c, *CRITICAL_ARGS), "FFDLController"),
]
WRONG_CLASS_CASES = [
    (name, call, expected, wrong)
    for name, call, expected in CLASS_CHECKED_CALLS
    for wrong in (CFDLController, PFDLController, FFDLController, object)
    if wrong.__name__ != expected
]


@pytest.mark.parametrize(
    "name,call,expected_class,wrong", WRONG_CLASS_CASES, ids=[f"{n}-{w.__name__}" for n, _, _, w in WRONG_CLASS_CASES]
)
def test_wrong_controller_class_is_refused(name, call, expected_class, wrong):
    with pytest.raises(TypeError) as info:
        call(wrong())
    assert str(info.value) == f"'{wrong.__name__}' object is not an instance of '{expected_class}'"
    assert info.value.__notes__ == ["while processing 'controller'"]


def test_psi_must_be_a_float_sequence():
    with pytest.raises(TypeError) as info:
        apply_pfdl_initial_guess(PFDLController(), "ab")
    assert info.value.__notes__ == ["while processing 'psi'"]
    with pytest.raises(TypeError) as info:
        apply_pfdl_initial_guess(PFDLController(), 0.5)
    assert str(info.value) == "'float' object is not an instance of 'Sequence'"
