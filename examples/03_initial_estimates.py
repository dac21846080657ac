"""Starting from what you already know: classical tuning data and a controller's initial estimate.

The plant here is a first-order lag, y(k+1) = 0.95·y(k) + 0.06·u(k): gain 1.2, time constant
2 s, sampled every 0.1 s. Its gain is positive, so every useful initial estimate is positive.

PFDL: pid_to_pfdl (format A), zn_response_to_pfdl (format B) and critical_proportional_to_pfdl
(format C) map PID settings to a vector whose first component is -kp·ts/ti (order 1: -kp). That
vector holds controller coefficients, not an estimate of the plant: for a usual positive PID gain
its first component is negative, and installed with apply_pfdl_initial_guess it tells the
controller that the plant's gain is negative. On this plant that loop runs away; the script shows
it. What works is a positive initial estimate of how much the output moves in one sample per unit
of input: for a lag with gain k and time constant tau sampled at ts, about k·ts/tau.

FFDL (l_y=1 or 2, l_u=1): apply_ffdl_zn_tuning and apply_ffdl_critical_tuning install per-component
step factors computed from the same data; the estimate keeps its positive initial value.

Run: python examples/03_initial_estimates.py [steps]
"""

import math
import sys

from ovik import (
    FFDLController,
    PFDLController,
    apply_ffdl_critical_tuning,
    apply_ffdl_zn_tuning,
    apply_pfdl_initial_guess,
    critical_proportional_to_pfdl,
    ffdl_critical_tuning,
    ffdl_zn_tuning,
    pid_to_pfdl,
    zn_response_to_pfdl,
)

steps = int(sys.argv[1]) if len(sys.argv) > 1 else 300
ts = 0.1  # sampling period in seconds
plant_gain, time_constant = 1.2, 2.0  # what a response-curve experiment on this plant shows


def show(label: str, *values: object) -> None:
    print(f"{label:<42}", *values)


def close_loop(controller: PFDLController | FFDLController, setpoint: float = 1.0) -> str:
    """Runs the loop for `steps` samples and says how it ended."""
    y, iae = 0.0, 0.0
    for k in range(steps):
        u = controller.update(y, setpoint)
        y = 0.95 * y + 0.06 * u
        iae += abs(setpoint - y)
        if not math.isfinite(y) or abs(y) > 1e6:
            return f"ran away: y={y:.3g} at k={k}"
    return f"y={y:.4f} after {steps} steps (setpoint {setpoint}), IAE {iae:.2f}"


# --- What the PID mappings return (order 3 by default, the controller's l_u otherwise)
show("format A, PID kp=2, ti=4 s, td=1 s:", pid_to_pfdl(2.0, 4.0, 1.0, ts))
show("format B, curve k=1.2, tau=2 s, L=0.5 s:", zn_response_to_pfdl(plant_gain, time_constant, 0.5, ts))
show("format C, critical ku=5, tu=2 s:", critical_proportional_to_pfdl(5.0, 2.0, ts))

# --- Installed as the estimate, the PID vector claims a negative plant gain: the loop runs away.
seeded = PFDLController(l_u=2, rho=0.5, lambda_=1.0)
apply_pfdl_initial_guess(seeded, pid_to_pfdl(2.0, 4.0, 1.0, ts, order=2))
show("PFDL seeded with pid_to_pfdl:", seeded.get_phi(), "->", close_loop(seeded))

# --- Recommended: a positive initial estimate of the output's move per sample and unit input.
initial_phi = plant_gain * ts / time_constant
recommended = PFDLController(l_u=2, rho=0.5, lambda_=1.0, initial_phi=initial_phi)
show(f"PFDL with initial_phi = k·ts/tau = {initial_phi:.3f}:", close_loop(recommended))

# --- FFDL step factors; the tuning reads the controller's current estimate and lambda.
ffdl = FFDLController(l_y=1, l_u=1, rho=0.5, lambda_=0.25, initial_phi=0.8)
show("FFDL Z-N step factors:", ffdl_zn_tuning(ffdl, plant_gain, time_constant, 0.5, ts))
show("FFDL critical step factors:", ffdl_critical_tuning(ffdl, 3.0, 2.0, ts))
apply_ffdl_critical_tuning(ffdl, 3.0, 2.0, ts)
apply_ffdl_zn_tuning(ffdl, plant_gain, time_constant, 0.5, ts)  # the last one applied stays in force
show("FFDL with Z-N step factors:", close_loop(ffdl))
