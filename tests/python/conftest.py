"""Fixtures shared by the test files: the controller classes as parameters, the bit-for-bit
comparison and the internal-error type. The values behind them live in support.py."""

import pytest

import support


def _class_fixture(classes):
    @pytest.fixture(params=classes, ids=lambda cls: cls.__name__)
    def fixture(request):
        return request.param

    return fixture


single_loop_class = _class_fixture(support.SINGLE_LOOP_CLASSES)
multi_loop_class = _class_fixture(support.MULTI_LOOP_CLASSES)
controller_class = _class_fixture(support.SINGLE_LOOP_CLASSES + support.MULTI_LOOP_CLASSES)


@pytest.fixture
def same_bits():
    return support.same_bits


@pytest.fixture
def internal_error():
    return support.InternalError
