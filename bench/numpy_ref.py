"""The three multi-loop steps written with numpy arrays, as a numpy user would write them.

Same algorithms and phase order as the extension's multi-loop classes (default parameters);
inputs and results are numpy vectors.
"""

from __future__ import annotations

import math

import numpy as np


class _Layered:
    def __init__(self, dim, l_y, l_u, eta=1.0, mu=1.0, rho=0.5, lambda_=0.02, eps=1e-5, initial_phi=0.5, u0=0.0,
                 m_upper=1e6, m_lower=1e-6):
        self.dim, self.eta, self.mu, self.rho, self.lambda_, self.eps = dim, eta, mu, rho, lambda_, eps
        self.m_upper, self.m_lower = m_upper, m_lower
        self.phi_init = initial_phi * np.eye(dim)
        self.psi = [self.phi_init.copy() for _ in range(l_y)]
        self.phi = [self.phi_init.copy() for _ in range(l_u)]
        self.y_prev = np.zeros(dim)
        self.u_prev = np.full(dim, u0)
        self.dy_hist = [np.zeros(dim) for _ in range(l_y)]
        self.du_hist = [np.zeros(dim) for _ in range(l_u)]

    def _outside(self, m):
        q = float(np.sum(m * m))
        return q > self.m_upper * self.m_upper or q < self.m_lower * self.m_lower

    def _control(self, y, yd):
        dy = y - self.y_prev
        a = np.zeros(self.dim)
        if self.psi:
            a += self.psi[0] @ dy
        for i in range(1, len(self.psi)):
            a += self.psi[i] @ self.dy_hist[i - 1]
        for j in range(1, len(self.phi)):
            a += self.phi[j] @ self.du_hist[j - 1]
        e = (yd - y) - a
        lead = self.phi[0]
        du = (self.rho / (self.lambda_ + float(np.sum(lead * lead)))) * (lead.T @ e)
        return dy, du, self.u_prev + du

    def _estimate(self, dy, per_layer):
        p = np.zeros(self.dim)
        for m, v in zip(self.psi, self.dy_hist):
            p += m @ v
        for m, v in zip(self.phi, self.du_hist):
            p += m @ v
        r = dy - p
        d = self.mu + sum(float(v @ v) for v in self.dy_hist) + sum(float(v @ v) for v in self.du_hist)
        if not d > self.eps:
            return
        factor = self.eta / d
        for layers, hist in ((self.psi, self.dy_hist), (self.phi, self.du_hist)):
            for k, v in enumerate(hist):
                layers[k] += factor * np.outer(r, v)
                if per_layer and self._outside(layers[k]):
                    layers[k] = self.phi_init.copy()

    def update(self, y, yd):
        dy, du, u = self._control(y, yd)
        self._estimate(dy, per_layer=True)
        self._shift(y, dy, du, u)
        return u

    def _shift(self, y, dy, du, u):
        if self.dy_hist:
            self.dy_hist = [dy] + self.dy_hist[:-1]
        self.du_hist = [du] + self.du_hist[:-1]
        self.y_prev = y.copy()
        self.u_prev = u


class MimoCfdl(_Layered):
    def __init__(self, dim, **kw):
        super().__init__(dim, 0, 1, **kw)
        self.phi_init_det = float(np.linalg.det(self.phi_init))

    def update(self, y, yd):
        dy, du, u = self._control(y, yd)
        self._estimate(dy, per_layer=False)
        if math.sqrt(float(du @ du)) <= self.eps:
            self.phi[0] = self.phi_init.copy()
        else:
            if self._outside(self.phi[0]):
                self.phi[0] = self.phi_init.copy()
            det0 = self.phi_init_det
            if abs(det0) > self.eps:
                det = float(np.linalg.det(self.phi[0]))
                if math.isnan(det) or math.copysign(1.0, det) != math.copysign(1.0, det0):
                    self.phi[0] = self.phi_init.copy()
        self._shift(y, dy, du, u)
        return u


class MimoPfdl(_Layered):
    def __init__(self, dim, l_u=2, **kw):
        super().__init__(dim, 0, l_u, **kw)


class MimoFfdl(_Layered):
    def __init__(self, dim, l_y=1, l_u=2, **kw):
        super().__init__(dim, l_y, l_u, **kw)
