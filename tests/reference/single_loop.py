"""The single-loop controllers: compact (CFDL), partial (PFDL) and full (FFDL) forms.

Each expression keeps the extension's grouping and order of operations, so results agree bit for
bit. Parameters are plain attributes that may change between steps, as the extension's setters
change them; `phi_hat` is the estimate and `phi_init` what the reset rule and `reset()` restore.
"""

from __future__ import annotations

import math


def saturate(u, u_min, u_max):
    # A NaN command takes the bound: the comparison alone would let it through.
    if u_min is not None and (math.isnan(u) or u < u_min):
        u = u_min
    if u_max is not None and (math.isnan(u) or u > u_max):
        u = u_max
    return u


class _SingleLoop:
    """The parameters, as the extension's constructor takes them; each form adds its state."""

    default_orders = (0, 1)  # (l_y, l_u) when the caller gives none

    def __init__(self, eta=1.0, mu=1.0, rho=0.1, lambda_=0.02, eps=1e-5, l_y=None, l_u=None, initial_phi=0.5,
                 u0=0.0, u_min=None, u_max=None):
        default_l_y, default_l_u = self.default_orders
        self.l_y = default_l_y if l_y is None else l_y
        self.l_u = default_l_u if l_u is None else l_u
        self.eta, self.mu, self.rho, self.lambda_, self.eps = eta, mu, rho, lambda_, eps
        self.u0, self.u_min, self.u_max = u0, u_min, u_max
        self.phi_init = self._initial_estimate(initial_phi)
        self.reset()


class Cfdl(_SingleLoop):
    def _initial_estimate(self, initial_phi):
        return initial_phi

    def reset(self):
        self.phi_hat = self.phi_init
        self.y_prev = 0.0
        self.u_prev = self.u_prev2 = self.u0

    def get_phi(self):
        return [self.phi_hat]

    def update(self, y, yd):
        dy = y - self.y_prev
        du = self.u_prev - self.u_prev2
        phi = self.phi_hat
        c = ((((dy - du * phi) * self.eta) * du) / (du * du + self.mu)) + phi
        # No sign test in the compact form; a NaN passes both thresholds.
        if self.eps >= abs(du) or self.eps >= abs(c):
            c = self.phi_init
        self.phi_hat = c
        e = yd - y
        u = saturate(((self.rho * c) * e) / (c * c + self.lambda_) + self.u_prev, self.u_min, self.u_max)
        self.u_prev2 = self.u_prev
        self.u_prev = u
        self.y_prev = y
        return (u, dy, du, e, c)


class _VectorForm(_SingleLoop):
    """The forms with an estimate vector. `update` leaves the step's increments in `dy` and `dh`
    for `update_logged`, so that a plain step builds no record."""

    def get_phi(self):
        return list(self.phi_hat)

    def update_logged(self, y, yd):
        u = self.update(y, yd)
        return (u, self.dy, self.dh, yd - y, list(self.phi_hat))

    def _estimate(self, dh, dy, tested):
        """The normalised projection of the estimate; `tested` is the component the reset rule checks."""
        s = 0.0
        for h in dh:
            s += h * h
        phi = self.phi_hat
        # A replaced estimate may differ in length from the increments: use the common part.
        m = min(len(dh), len(phi))
        p = 0.0
        for i in range(m):
            p += phi[i] * dh[i]
        g = ((dy - p) * self.eta) / (self.mu + s)
        c = [dh[i] * g + phi[i] for i in range(m)]
        eps = self.eps
        # -0.0 counts as non-negative, NaN as negative.
        if eps * eps >= s or eps >= abs(c[tested]) or (0.0 <= c[tested]) != (0.0 <= self.phi_init[tested]):
            c = list(self.phi_init)
        self.phi_hat = c
        return c


class Pfdl(_VectorForm):
    default_orders = (0, 2)

    def _initial_estimate(self, initial_phi):
        return [initial_phi] * self.l_u

    def reset(self):
        self.phi_hat = list(self.phi_init)
        self.u_hist = [self.u0] * (self.l_u + 1)
        self.y_prev = 0.0

    def update(self, y, yd):
        l_u = self.l_u
        uh = self.u_hist
        self.dy = dy = y - self.y_prev
        self.dh = dh = [uh[i] - uh[i + 1] for i in range(l_u)]
        phi = self._estimate(dh, dy, 0)
        s = 0.0
        if l_u >= 2:  # older inputs to compensate
            for i in range(min(l_u - 1, len(phi) - 1)):
                s += phi[i + 1] * (uh[i] - uh[i + 1])
        phi1 = phi[0]
        u = (((yd - y) - s) * (self.rho * phi1)) / (phi1 * phi1 + self.lambda_) + uh[0]
        u = saturate(u, self.u_min, self.u_max)
        self.u_hist = [u] + uh[:-1]  # newest first
        self.y_prev = y
        return u


class Ffdl(_VectorForm):
    default_orders = (1, 2)
    rho_vector = None  # per-component step factors replacing rho, when set

    def _initial_estimate(self, initial_phi):
        return [initial_phi] * (self.l_y + self.l_u)

    def reset(self):
        self.phi_hat = list(self.phi_init)
        self.y_hist = [0.0] * (self.l_y + 1)
        self.u_hist = [self.u0] * (self.l_u + 1)

    def update(self, y, yd):
        l_y, l_u = self.l_y, self.l_u
        yh, uh = self.y_hist, self.u_hist
        self.dy = dy = y - yh[0]
        self.dh = dh = [yh[i] - yh[i + 1] for i in range(l_y)] + [uh[j] - uh[j + 1] for j in range(l_u)]
        phi = self._estimate(dh, dy, l_y)
        rv = self.rho_vector
        weights = phi if rv is None else [w * r for w, r in zip(phi, rv)]
        rho = self.rho if rv is None else rv[l_y]
        a = phi[l_y]
        out = 0.0
        for i in range(l_y):
            e_i = y - yh[0] if i == 0 else yh[i - 1] - yh[i]
            out += weights[i] * e_i
        inp = 0.0
        for j in range(l_u - 1):
            inp += weights[l_y + 1 + j] * (uh[j] - uh[j + 1])
        u = ((((yd - y) - out) - inp) * (rho * a)) / (self.lambda_ + a * a) + uh[0]
        u = saturate(u, self.u_min, self.u_max)
        self.u_hist = [u] + uh[:-1]  # newest first
        self.y_hist = [y] + yh[:-1]
        return u
