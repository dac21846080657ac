"""A two-loop plant with numpy arrays in and out of a multi-loop controller.

update accepts any sequence of dim numbers (lists, tuples, 1-D numpy arrays) and returns a list,
which np.asarray turns back into an array. Needs numpy (pip install numpy).

Run: python examples/06_multi_loop_numpy.py [steps]
"""

import sys

import numpy as np

from ovik import MimoPfdlController

steps = int(sys.argv[1]) if len(sys.argv) > 1 else 300

# A coupled linear plant with a mild nonlinearity; the controller knows only dim = 2.
A = np.array([[0.6, 0.1], [0.0, 0.5]])
B = np.array([[0.5, -0.2], [0.3, 0.6]])

controller = MimoPfdlController(2, rho=0.8, lambda_=0.1, l_u=2)
y = np.zeros(2)
log = np.zeros((steps, 2))
for k in range(steps):
    yd = np.array([1.0, -0.5]) if k < steps // 2 else np.array([0.5, 0.5])
    u = np.asarray(controller.update(y, yd))
    y = A @ y + B @ u + 0.05 * np.tanh(y)
    log[k] = y

print("final outputs", np.round(log[-1], 4), "setpoints [0.5 0.5]")
print("leading estimate layer:\n", np.round(np.asarray(controller.get_phi()[0]), 4))
