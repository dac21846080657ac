"""Tuning: the search for the constructor keywords of the best closed loop, its score, its search
space, its restarts on an executor, Ctrl-C and progress, and the robustness of a tuned loop."""

__all__: list[str] = []
