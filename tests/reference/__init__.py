"""The controllers written plainly in Python from their formulas, once.

The tests hold the extension to them (single loop bit for bit, multi-loop to rounding) and the
benchmark times them as the code a user without ovik would write. Import as `reference` with
`tests/` on the module path: pytest puts it there (`pythonpath` in pyproject.toml) and
`bench/run.sh` through PYTHONPATH.
"""
