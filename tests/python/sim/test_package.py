"""The shape of ovik.sim: every module says what it exports."""

import importlib
import pkgutil

import pytest

import ovik.sim


@pytest.mark.parametrize("name", [module.name for module in pkgutil.walk_packages(ovik.sim.__path__, "ovik.sim.")])
def test_every_module_declares_what_it_exports(name):
    if name.rsplit(".", 1)[-1] in ("figures", "figure"):
        pytest.importorskip("matplotlib")
    module = importlib.import_module(name)
    assert isinstance(module.__all__, list)
    assert [export for export in module.__all__ if not hasattr(module, export)] == []
