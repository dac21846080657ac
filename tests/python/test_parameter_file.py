"""load_config_from_yaml: defaults, key handling, validation, error texts, and hostile input."""

import math
import os
import random

import pytest
from support import CFDL_FORM, EPS_POSITIVE, ETA_RANGE, FFDL_FORM, LAMBDA_POSITIVE, MU_POSITIVE, RHO_RANGE, U_BOUNDS

from ovik._ovik_core import CFDLController, FFDLController, PFDLController, load_config_from_yaml

DEFAULTS = (1.0, 1.0, 0.1, 0.02, 1e-05, 0, 1, 0.5, 0.0, None, None)
READ_PREFIX = "YAML 错误: 无法读取 YAML 文件: "
PARSE_PREFIX = "YAML 错误: YAML 解析失败: "


def load_text(tmp_path, text, name="params.yaml"):
    path = tmp_path / name
    if isinstance(text, bytes):
        path.write_bytes(text)
    else:
        path.write_text(text, encoding="utf-8")
    return load_config_from_yaml(True, str(path))


def with_values(**changes):
    names = ["eta", "mu", "rho", "lambda_", "eps", "l_y", "l_u", "initial_phi", "u0", "u_min", "u_max"]
    values = list(DEFAULTS)
    for key, value in changes.items():
        values[names.index(key)] = value
    return tuple(values)


def assert_config_tuple(result):
    """A loaded tuple has the documented shape and passes the parameter checks."""
    assert type(result) is tuple and len(result) == 11
    eta, mu, rho, lam, eps, l_y, l_u, initial_phi, u0, u_min, u_max = result
    for value in (eta, mu, rho, lam, eps, initial_phi, u0):
        assert type(value) is float
    assert type(l_y) is int and type(l_u) is int and l_y >= 0 and l_u >= 0
    for bound in (u_min, u_max):
        assert bound is None or type(bound) is float
    assert not (eta <= 0 or eta > 2)
    assert not mu <= 0
    assert not (rho <= 0 or rho > 1)
    assert not lam <= 0
    assert not eps <= 0
    assert not (u_min is not None and u_max is not None and u_min > u_max)


# ---------------------------------------------------------------- without a file


def test_not_reading_returns_the_defaults(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert load_config_from_yaml(False) == DEFAULTS
    (tmp_path / "config.yaml").write_text("eta: 7\n", encoding="utf-8")
    assert load_config_from_yaml(False) == DEFAULTS
    assert load_config_from_yaml(read=False, path=str(tmp_path / "missing.yaml")) == DEFAULTS


def test_default_tuple_builds_a_cfdl_controller():
    c = CFDLController(*load_config_from_yaml(False))
    assert repr(c) == repr(CFDLController())


# ---------------------------------------------------------------- the default file name


@pytest.mark.parametrize("call", [lambda: load_config_from_yaml(True), lambda: load_config_from_yaml(True, None)])
def test_default_file_is_config_yaml_in_the_working_directory(tmp_path, monkeypatch, call):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "config.yaml").write_text("eta: 0.5\nrho: 0.2\n", encoding="utf-8")
    assert call() == with_values(eta=0.5, rho=0.2)


def test_missing_default_file_cannot_be_read(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as info:
        load_config_from_yaml(True)
    assert str(info.value).startswith(READ_PREFIX)


# ---------------------------------------------------------------- documents that load

LOADING_CASES = [
    ("eta: 0.5\n", with_values(eta=0.5)),
    ("eta: 1\n", with_values(eta=1.0)),
    ("lambda: 0.5\n", DEFAULTS),
    ("lambda_: 0.5\n", with_values(lambda_=0.5)),
    ("l_y: 2\nl_u: 3\nLambda_: 9\n", DEFAULTS),
    ("L_y: 2\nL_u: 3\n", with_values(l_y=2, l_u=3)),
    ("L_y: 3\nL_u: 0\n", with_values(l_y=3, l_u=0)),
    ("u_min: null\n", DEFAULTS),
    ("u_min: ~\nu_max: 1.5\n", with_values(u_max=1.5)),
    ("u_min: 1\nu_max: 1\n", with_values(u_min=1.0, u_max=1.0)),
    ("u_min: -2.5\n", with_values(u_min=-2.5)),
    ("---\n", DEFAULTS),
    ("{}\n", DEFAULTS),
    ("eta: 2\nrho: 1\n", with_values(eta=2.0, rho=1.0)),
    ("initial_phi: -0.3\nu0: 4\n", with_values(initial_phi=-0.3, u0=4.0)),
    ("other: {nested: [1, 2, {deep: x}]}\nlist: [a, b]\neta: 0.25\n", with_values(eta=0.25)),
    ("# a comment\neta: 0.5 # trailing\n", with_values(eta=0.5)),
    (
        "eta: 0.9\nmu: 0.8\nrho: 0.7\nlambda_: 0.6\neps: 0.5\nL_y: 2\nL_u: 3\ninitial_phi: 0.4\nu0: 0.3\n"
        "u_min: -1\nu_max: 1\n",
        (0.9, 0.8, 0.7, 0.6, 0.5, 2, 3, 0.4, 0.3, -1.0, 1.0),
    ),
]


@pytest.mark.parametrize("text,expected", LOADING_CASES, ids=[t.replace("\n", "|") for t, _ in LOADING_CASES])
def test_document_loads(tmp_path, text, expected):
    result = load_text(tmp_path, text)
    assert result == expected
    assert_config_tuple(result)


def test_nan_passes_the_checks(tmp_path):
    assert math.isnan(load_text(tmp_path, "eta: .nan\n")[0])


def test_arguments_bind_by_keyword(tmp_path):
    path = tmp_path / "c.yaml"
    path.write_text("mu: 3\n", encoding="utf-8")
    assert load_config_from_yaml(path=str(path), read=True) == with_values(mu=3.0)


def test_loaded_tuple_goes_straight_to_a_constructor(tmp_path):
    pfdl = load_text(tmp_path, "L_u: 3\ninitial_phi: 0.7\nu_min: -1\n")
    p = PFDLController(*pfdl)
    assert p.get_phi() == [0.7, 0.7, 0.7]
    assert p.__getnewargs__() == pfdl

    odd = load_text(tmp_path, "L_y: 3\nL_u: 0\n")
    with pytest.raises(ValueError, match=f"^{CFDL_FORM}$"):
        CFDLController(*odd)
    with pytest.raises(ValueError, match=f"^{FFDL_FORM}$"):
        FFDLController(*odd)


# ---------------------------------------------------------------- documents that fail

ERROR_CASES = [
    ("eta: 3\n", ETA_RANGE, "exact"),
    ("eta: 0\nmu: 0\n", ETA_RANGE, "exact"),
    ("mu: -1\n", MU_POSITIVE, "exact"),
    ("rho: 1.5\n", RHO_RANGE, "exact"),
    ("lambda_: 0\n", LAMBDA_POSITIVE, "exact"),
    ("eps: 0\n", EPS_POSITIVE, "exact"),
    ("u_min: 2\nu_max: 1\n", U_BOUNDS, "exact"),
    ("L_y: 1.5\n", PARSE_PREFIX, "prefix"),
    ("L_y: -1\n", PARSE_PREFIX, "prefix"),
    ("L_u: 18446744073709551616\n", PARSE_PREFIX, "prefix"),
    ("eta: '0.5'\n", PARSE_PREFIX, "prefix"),
    ("eta: [1]\n", PARSE_PREFIX, "prefix"),
    ("eta: 1\neta: 2\n", "duplicate field `eta`", "contains"),
    ("mu: 1\nL_u: 2\nL_u: 2\n", "duplicate field `L_u`", "contains"),
    ("- 1\n- 2\n", "struct ConfigYaml", "contains"),
    ("just text\n", "struct ConfigYaml", "contains"),
    ("", "EOF while parsing a value", "contains"),
    ("# only a comment\n", "EOF while parsing a value", "contains"),
    ("eta: 1\n---\neta: 1\n", "deserializing from YAML containing more than one document is not supported", "contains"),
    ("eta: [unclosed\n", PARSE_PREFIX, "prefix"),
    (b"eta: \xff\xfe\n", "stream did not contain valid UTF-8", "contains"),
]


@pytest.mark.parametrize("text,expected,how", ERROR_CASES, ids=[repr(t)[:40] for t, _, _ in ERROR_CASES])
def test_document_fails(tmp_path, text, expected, how):
    with pytest.raises(ValueError) as info:
        load_text(tmp_path, text)
    message = str(info.value)
    if how == "exact":
        assert message == expected
    elif how == "prefix":
        assert message.startswith(expected)
    else:
        assert expected in message
        assert message.startswith(READ_PREFIX if b"\xff" in (text if isinstance(text, bytes) else b"") else PARSE_PREFIX)


def test_missing_file_cannot_be_read(tmp_path):
    with pytest.raises(ValueError) as info:
        load_config_from_yaml(True, str(tmp_path / "nothing-here.yaml"))
    assert str(info.value).startswith(READ_PREFIX)
    assert len(str(info.value)) > len(READ_PREFIX)


def test_directory_cannot_be_read(tmp_path):
    with pytest.raises(ValueError) as info:
        load_config_from_yaml(True, str(tmp_path))
    assert str(info.value).startswith(READ_PREFIX)


def test_fifo_is_refused_at_once(tmp_path):
    # Without a writer, opening the FIFO would block for good.
    fifo = tmp_path / "fifo.yaml"
    os.mkfifo(fifo)
    with pytest.raises(ValueError) as info:
        load_config_from_yaml(True, str(fifo))
    assert str(info.value) == READ_PREFIX + "not a regular file (a FIFO)"


def test_large_orders_are_accepted_as_before(tmp_path):
    path = tmp_path / "large_order.yaml"
    path.write_text("L_u: 30000000\n")
    assert load_config_from_yaml(True, str(path))[6] == 30000000


def test_file_is_not_written(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError):
        load_config_from_yaml(True)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "read,path,message,note",
    [
        (1, None, "'int' object is not an instance of 'bool'", "read"),
        ("yes", None, "'str' object is not an instance of 'bool'", "read"),
        (False, 1, "'int' object is not an instance of 'str'", "path"),
        (True, 1.5, "'float' object is not an instance of 'str'", "path"),
    ],
)
def test_argument_conversion(read, path, message, note):
    with pytest.raises(TypeError) as info:
        load_config_from_yaml(read, path)
    assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{note}'"]


# ---------------------------------------------------------------- hostile input

TOKENS = [
    "eta", "mu", "rho", "lambda_", "eps", "L_y", "L_u", "initial_phi", "u0", "u_min", "u_max", "lambda", "x",
    ":", ": ", "-", "- ", "[", "]", "{", "}", ",", "?", "&a", "&b", "*a", "*b", "!!str", "!!int", "!!float",
    "!!map", "!!seq", "!local", "---", "...", "|", ">", "#", "'", '"', "\n", "\n  ", "\n    ", "  ", "\t",
    "%YAML 1.2\n", "%TAG ! tag:x,2000:\n", "0", "1", "-1", "1.5", "1e308", "1e400", "-0.0", ".inf", "-.inf",
    ".nan", "0x1F", "0o17", "null", "~", "true", "false", "18446744073709551616", "\\u0000", "é", "控制",
    "\u2028", "\ufeff", "\x00", "\x07", "<<", "=",
]


def random_bytes(rng):
    return bytes(rng.randrange(256) for _ in range(rng.randrange(0, 400)))


def token_soup(rng):
    return "".join(rng.choice(TOKENS) for _ in range(rng.randrange(1, 120)))


def valid_looking(rng):
    keys = ["eta", "mu", "rho", "lambda_", "eps", "L_y", "L_u", "initial_phi", "u0", "u_min", "u_max", "other"]
    values = ["0.5", "1", "2", "-1", "0", "3", "1.5", "null", ".nan", "[]", "{}", "abc", "1e-3", "0.1", "18446744073709551615"]
    chosen = rng.sample(keys, rng.randrange(1, len(keys))) if rng.random() < 0.8 else rng.choices(keys, k=6)
    lines = [f"{key}: {rng.choice(values)}" for key in chosen]
    return "\n".join(lines) + rng.choice(["", "\n"])


def alias_bomb(levels, width, where):
    lines = ["a0: &a0 [" + ", ".join(["lol"] * width) + "]"]
    for i in range(1, levels):
        lines.append(f"a{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * width) + "]")
    if where == "eta":
        lines.append(f"eta: *a{levels - 1}")
    return "\n".join(lines) + "\n"


def structured_hostile_documents():
    depth = 12000
    yield "deep flow sequence", "[" * depth + "]" * depth
    yield "deep flow sequence under a key", "foo: " + "[" * depth + "]" * depth
    yield "deep flow mapping under a key", "foo: " + "{a: " * depth + "1" + "}" * depth
    yield "deep flow mapping under eta", "eta: " + "{a: " * depth + "1" + "}" * depth
    yield "deep block sequence", "foo: " + "- " * depth + "x\n"
    yield "unclosed deep nesting", "foo: " + "[" * depth
    yield "alias chain under unknown keys", alias_bomb(10, 10, "other")
    yield "alias chain into eta", alias_bomb(10, 10, "eta")
    yield "alias to a number", "eta: &x 0.5\nmu: *x\n"
    yield "undefined alias", "eta: *nowhere\n"
    yield "recursive-looking anchor", "a: &a [*a]\n"
    yield "merge key", "base: &b {eta: 0.5}\n<<: *b\n"
    yield "huge scalar under 1 MB", "foo: " + "x" * (1_000_000 - 10) + "\neta: 0.5\n"
    yield "huge scalar of 1 MiB", "foo: " + "x" * (1 << 20) + "\n"
    yield "huge number", "eta: " + "1" * 500_000 + "\n"
    yield "huge key", "k" * 500_000 + ": 1\n"
    yield "many keys", "".join(f"k{i}: {i}\n" for i in range(50_000))
    yield "NUL in a value", "eta: 0.5\x00\n"
    yield "NUL bytes only", b"\x00" * 64
    yield "NUL in a key", b"et\x00a: 1\n"
    yield "byte order mark", "\ufeffeta: 0.5\n"
    yield "UTF-16 text", "eta: 0.5\n".encode("utf-16")
    yield "truncated UTF-8", "eta: 控".encode("utf-8")[:-1]
    yield "only document markers", "---\n...\n---\n...\n"
    yield "tags on the root", "!!seq\n- 1\n"
    yield "complex key", "? [a, b]\n: 1\neta: 0.5\n"
    yield "tabs as indentation", "eta:\n\t0.5\n"
    yield "directive without document", "%YAML 1.2\n"
    yield "control characters", "eta: 0.5\x07\x1b\n"
    yield "long line of colons", ":" * 200_000


def generated_documents():
    rng = random.Random(20240517)
    makers = [random_bytes] * 3 + [token_soup] * 5 + [valid_looking] * 2
    for i in range(270):
        yield f"generated-{i}", rng.choice(makers)(rng)


HOSTILE_CASES = list(structured_hostile_documents()) + list(generated_documents())


def test_there_are_about_three_hundred_hostile_documents():
    assert len(HOSTILE_CASES) >= 300


@pytest.mark.parametrize("name,document", HOSTILE_CASES, ids=[n for n, _ in HOSTILE_CASES])
def test_hostile_document_gives_a_value_error_or_a_valid_tuple(tmp_path, name, document):
    try:
        result = load_text(tmp_path, document)
    except ValueError as error:
        message = str(error)
        assert message, name
        assert "YAML 错误: " in message or "必须" in message or "不能大于" in message
    else:
        assert_config_tuple(result)


def test_hostile_path_arguments(tmp_path):
    (tmp_path / "config.yaml").write_text("eta: 0.5\n", encoding="utf-8")
    names = [
        str(tmp_path),
        str(tmp_path / "dir-that-is-not" / "x.yaml"),
        "",
        str(tmp_path / "config.yaml") + "\x00junk",
        str(tmp_path) + "/\udcff.yaml",
        "x" * 100_000,
    ]
    for path in names:
        with pytest.raises(ValueError):
            load_config_from_yaml(True, path)
