from collections.abc import Sequence
from typing import Any

import numpy as np
from numpy.typing import NDArray

_Rows = Sequence[Sequence[float]]
_Array = NDArray[np.float64]

def narx_loop(
    loops: int,
    coefficients: _Rows,
    places: Sequence[Sequence[Sequence[int]]],
    y_past: Sequence[float],
    u_past: Sequence[float],
    gains: _Rows,
    pending: _Rows,
    controller: str,
    keywords: dict[str, Any],
    reference: _Array,
    noise: _Array | None,
    disturbance: _Array | None,
    disturbed_output: bool,
    y: _Array,
    u: _Array,
) -> tuple[int, bool]: ...
def linear_loop(
    a: _Rows,
    b: _Rows,
    c: _Rows,
    x: Sequence[float],
    gains: _Rows,
    pending: _Rows,
    controller: str,
    keywords: dict[str, Any],
    reference: _Array,
    noise: _Array | None,
    disturbance: _Array | None,
    disturbed_output: bool,
    y: _Array,
    u: _Array,
) -> tuple[int, bool]: ...
