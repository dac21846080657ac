"""Analysis of a closed-loop run: its signals (``Response``), their metrics and their figures."""

__all__: list[str] = []
