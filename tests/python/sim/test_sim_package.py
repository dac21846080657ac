"""The shape of ovik.sim: every module says what it exports."""

import importlib
import pkgutil

import pytest

import ovik.sim


@pytest.mark.parametrize("name", [module.name for module in pkgutil.iter_modules(ovik.sim.__path__)])
def test_every_module_declares_what_it_exports(name):
    if name == "figures":
        pytest.importorskip("matplotlib")
    module = importlib.import_module(f"ovik.sim.{name}")
    assert isinstance(module.__all__, list)
    assert [export for export in module.__all__ if not hasattr(module, export)] == []
