"""The constructors' one parameter table: the parameter file's keys and every text that counts the
parameters follow it."""

import inspect
import re
from pathlib import Path

import ovik
from ovik.sim.parameter_file import KEYS, file_keys

ROOT = Path(__file__).resolve().parents[3]
NUMBER_WORDS = ("zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
                "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty")
# "the eleven constructor arguments", "the eleven single-loop constructor arguments", "the eleven
# parameter-file values": a count of the single-loop parameters.
COUNT = re.compile(r"\b(" + "|".join(NUMBER_WORDS) + r")\s+(?:single-loop\s+)?(?:constructor arguments|parameter-file values)")
COUNTING_TEXTS = ("README.md", "docs/**/*.md", "docs/**/*.rst", "docs/**/*.toml", "examples/*.py", "python/ovik/**/*.py",
                  "python/ovik/*.pyi")


def single_loop_parameter_count():
    counts = {len(inspect.signature(cls).parameters) for cls in (ovik.CFDLController, ovik.PFDLController,
                                                                  ovik.FFDLController)}
    assert len(counts) == 1
    return counts.pop()


def test_the_files_keys_are_the_constructors_parameters_as_the_file_spells_them():
    class WithOneMore:
        def __init__(self, eta=1.0, mu=1.0, rho=0.1, lambda_=0.02, eps=1e-5, l_y=0, l_u=1, initial_phi=0.5, u0=0.0,
                     u_min=None, u_max=None, gain_limit=None):
            pass

    assert file_keys(WithOneMore) == ("eta", "mu", "rho", "lambda_", "eps", "L_y", "L_u", "initial_phi", "u0",
                                      "u_min", "u_max", "gain_limit")
    assert len(KEYS) == single_loop_parameter_count()


def test_every_text_that_counts_the_parameters_counts_them_all():
    counts = [(path.relative_to(ROOT), match.group(1)) for pattern in COUNTING_TEXTS for path in sorted(ROOT.glob(pattern))
              for match in COUNT.finditer(path.read_text(encoding="utf-8"))]
    assert counts, "no text counts the parameters: the pattern no longer finds them"
    expected = NUMBER_WORDS[single_loop_parameter_count()]
    assert [(str(path), word) for path, word in counts if word != expected] == []
