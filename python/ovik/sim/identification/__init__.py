"""Identification: plant models fitted to logged data, the checks of that data, the fit's figure,
reading a logged loop and step tests on simulated plants."""

__all__: list[str] = []
