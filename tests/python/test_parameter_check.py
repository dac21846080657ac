"""ovik._parameter_check: the strict reading the loop runner does before it connects."""

import inspect

import pytest

from ovik import _parameter_check
from ovik._ovik_core import load_config_from_yaml

RECORD = "Yaml: the parameter file cannot be used: the file is not a parameter record: "

REFUSED = [
    ("rhoo: 0.5\n", "unknown field `rhoo` (the nearest known field is `rho`) at line 1 column 1"),
    ("eta: 1\nLambda_: 0.5\n", "unknown field `Lambda_` (the nearest known field is `lambda_`) at line 2 column 1"),
    ("eta: .nan\n", "field `eta`: invalid value: floating point `.nan`, expected a finite number at line 1 column 6"),
    (
        "u_min: .nan\n",
        "field `u_min`: invalid value: floating point `.nan`, expected a finite number, or null for no bound at line 1 column 8",
    ),
]


def write(tmp_path, text):
    path = tmp_path / "params.yaml"
    path.write_text(text, encoding="utf-8")
    return str(path)


@pytest.mark.parametrize("text,refusal", REFUSED, ids=[t.replace("\n", "|") for t, _ in REFUSED])
def test_refuses_what_the_lenient_reading_takes(tmp_path, text, refusal):
    path = write(tmp_path, text)
    load_config_from_yaml(True, path)
    with pytest.raises(ValueError) as info:
        _parameter_check.check(path)
    assert str(info.value) == RECORD + refusal


def test_unknown_keys_can_be_allowed_but_not_non_finite_numbers(tmp_path):
    path = write(tmp_path, "rhoo: 0.5\nu_min: null\nL_u: 100000\n")
    assert _parameter_check.check(path, allow_unknown_keys=True) is None
    assert _parameter_check.check(path, True) is None
    with pytest.raises(ValueError) as info:
        _parameter_check.check(write(tmp_path, "rhoo: 0.5\nu_max: -.inf\n"), allow_unknown_keys=True)
    assert str(info.value) == RECORD + (
        "field `u_max`: invalid value: floating point `-.inf`, expected a finite number, or null for no bound "
        "at line 2 column 8"
    )


@pytest.mark.parametrize(
    "text,message",
    [
        ("eta: 3\n", "EtaOutOfRange: eta must satisfy 0 < eta <= 2: eta = 3"),
        ("eta: 1\neta: 2\n", RECORD + "duplicate field `eta` at line 2 column 1"),
    ],
)
def test_the_lenient_readings_refusals_in_english(tmp_path, text, message):
    with pytest.raises(ValueError) as info:
        _parameter_check.check(write(tmp_path, text))
    assert str(info.value) == message


def test_a_file_that_cannot_be_read_is_named_in_plain_words(tmp_path):
    with pytest.raises(ValueError) as info:
        _parameter_check.check(str(tmp_path / "missing.yaml"))
    assert str(info.value) == "Yaml: the parameter file cannot be used: cannot read the parameter file: no such file"


def test_arguments_are_converted_strictly(tmp_path):
    assert str(inspect.signature(_parameter_check.check)) == "(path, allow_unknown_keys=False)"
    with pytest.raises(TypeError):
        _parameter_check.check(write(tmp_path, "eta: 1\n"), 1)
    with pytest.raises(TypeError):
        _parameter_check.check(tmp_path / "params.yaml")
