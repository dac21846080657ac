"""Starting from what you already know: PID or Ziegler-Nichols data as initial estimates.

PFDL: turn a PID tuning (format A), a response curve (format B) or critical-gain data (format C)
into the initial pseudo-gradient and install it with apply_pfdl_initial_guess.
FFDL (l_y=1 or 2, l_u=1): compute per-component step factors from the same data and install them
with apply_ffdl_zn_tuning or apply_ffdl_critical_tuning.

Run: python examples/03_initial_estimates.py [steps]
"""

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

# --- PFDL initial pseudo-gradients, order 3 (the controller's l_u)
print("format A, PID kp=2, ti=4 s, td=1 s:     ", pid_to_pfdl(2.0, 4.0, 1.0, ts))
print("format B, curve k=1.2, tau=1 s, L=1 s:   ", zn_response_to_pfdl(1.2, 1.0, 1.0, ts))
print("format C, critical ku=5, tu=2 s:         ", critical_proportional_to_pfdl(5.0, 2.0, ts))

pfdl = PFDLController(l_u=2, rho=0.5, lambda_=1.0)
psi = pid_to_pfdl(2.0, 4.0, 1.0, ts, order=2)
apply_pfdl_initial_guess(pfdl, psi)
print("PFDL starts from", pfdl.get_phi(), "and returns there on reset")

# --- FFDL step factors; the tuning reads the controller's current estimate and lambda
ffdl = FFDLController(l_y=1, l_u=1, rho=0.5, lambda_=0.25, initial_phi=0.8)
print("FFDL Z-N step factors:      ", ffdl_zn_tuning(ffdl, 1.2, 2.0, 0.5, ts))
print("FFDL critical step factors: ", ffdl_critical_tuning(ffdl, 3.0, 2.0, ts))
apply_ffdl_critical_tuning(ffdl, 3.0, 2.0, ts)
apply_ffdl_zn_tuning(ffdl, 1.2, 2.0, 0.5, ts)  # the last one applied stays in force

# A short closed loop with the tuned FFDL controller on a first-order lag with gain 1.2.
y = 0.0
for k in range(steps):
    u = ffdl.update(y, 1.0)
    y = 0.95 * y + 0.06 * u
print(f"FFDL after {steps} steps: y={y:.4f} (setpoint 1.0)")
