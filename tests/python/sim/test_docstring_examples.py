"""The examples in the docstrings of ovik.sim's entry points run as written and show what they say."""

import doctest

import pytest

from ovik.sim import TuneResult, identify, simulate, tune


@pytest.mark.parametrize("documented", [simulate, tune, identify, TuneResult], ids=lambda documented: documented.__name__)
def test_the_docstring_examples_run_as_shown(documented):
    tests = doctest.DocTestFinder(recurse=False).find(documented, documented.__name__)
    assert [len(test.examples) > 0 for test in tests] == [True]
    report: list[str] = []
    runner = doctest.DocTestRunner()
    runner.run(tests[0], out=report.append)
    assert runner.summarize(verbose=False).failed == 0, "".join(report)
