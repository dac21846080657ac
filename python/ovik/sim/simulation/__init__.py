"""Simulation: a controller against a plant, in Python sample by sample or whole in C++, one run
or many at once, with a load disturbance and measurement noise; the argument checks they share."""

__all__: list[str] = []
