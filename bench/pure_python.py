"""The controllers written plainly in Python, as a user without ovik would write them.

Same algorithms, same evaluation order, same call shapes as the extension's classes (default
parameters), so the benchmark compares like with like and can check that the results agree.
"""

from __future__ import annotations

import math


def _saturate(u, u_min, u_max):
    if u_min is not None and (math.isnan(u) or u < u_min):
        u = u_min
    if u_max is not None and (math.isnan(u) or u > u_max):
        u = u_max
    return u


class Cfdl:
    def __init__(self, eta=1.0, mu=1.0, rho=0.1, lambda_=0.02, eps=1e-5, initial_phi=0.5, u0=0.0,
                 u_min=None, u_max=None):
        self.eta, self.mu, self.rho, self.lambda_, self.eps = eta, mu, rho, lambda_, eps
        self.u_min, self.u_max = u_min, u_max
        self.phi_hat = self.phi_init = initial_phi
        self.y_prev = 0.0
        self.u_prev = self.u_prev2 = u0

    def update(self, y, yd):
        dy = y - self.y_prev
        du = self.u_prev - self.u_prev2
        phi = self.phi_hat
        c = ((((dy - du * phi) * self.eta) * du) / (du * du + self.mu)) + phi
        if self.eps >= abs(du) or self.eps >= abs(c):
            c = self.phi_init
        self.phi_hat = c
        e = yd - y
        u = _saturate(((self.rho * c) * e) / (c * c + self.lambda_) + self.u_prev, self.u_min, self.u_max)
        self.u_prev2 = self.u_prev
        self.u_prev = u
        self.y_prev = y
        return (u, dy, du, e, c)


class _Estimator:
    """The normalised projection step with its reset rule; `tested` is the checked index."""

    def __init__(self, length, tested, eta, mu, eps, initial_phi):
        self.eta, self.mu, self.eps, self.tested = eta, mu, eps, tested
        self.phi_hat = [initial_phi] * length
        self.phi_init = [initial_phi] * length

    def update(self, dh, dy):
        s = 0.0
        for h in dh:
            s += h * h
        phi = self.phi_hat
        m = min(len(dh), len(phi))
        p = 0.0
        for i in range(m):
            p += phi[i] * dh[i]
        g = ((dy - p) * self.eta) / (self.mu + s)
        c = [dh[i] * g + phi[i] for i in range(m)]
        k = self.tested
        eps = self.eps
        if eps * eps >= s or eps >= abs(c[k]) or (0.0 <= c[k]) != (0.0 <= self.phi_init[k]):
            c = list(self.phi_init)
        self.phi_hat = c
        return c


class Pfdl:
    def __init__(self, l_u=2, eta=1.0, mu=1.0, rho=0.1, lambda_=0.02, eps=1e-5, initial_phi=0.5, u0=0.0,
                 u_min=None, u_max=None):
        self.l_u, self.rho, self.lambda_, self.u_min, self.u_max = l_u, rho, lambda_, u_min, u_max
        self.estimator = _Estimator(l_u, 0, eta, mu, eps, initial_phi)
        self.u_hist = [u0] * (l_u + 1)
        self.y_prev = 0.0

    def update_logged(self, y, yd):
        l_u = self.l_u
        uh = self.u_hist
        dy = y - self.y_prev
        dh = [uh[i] - uh[i + 1] for i in range(l_u)]
        phi = list(self.estimator.update(dh, dy))
        s = 0.0
        if l_u >= 2:
            for i in range(min(l_u - 1, len(phi) - 1)):
                s += phi[i + 1] * (uh[i] - uh[i + 1])
        phi1 = phi[0]
        u = (((yd - y) - s) * (self.rho * phi1)) / (phi1 * phi1 + self.lambda_) + uh[0]
        u = _saturate(u, self.u_min, self.u_max)
        for i in range(l_u, 0, -1):
            uh[i] = uh[i - 1]
        uh[0] = u
        self.y_prev = y
        return (u, dy, dh, yd - y, phi)

    def update(self, y, yd):
        return self.update_logged(y, yd)[0]


class Ffdl:
    def __init__(self, l_y=1, l_u=2, eta=1.0, mu=1.0, rho=0.1, lambda_=0.02, eps=1e-5, initial_phi=0.5, u0=0.0,
                 u_min=None, u_max=None):
        self.l_y, self.l_u, self.rho, self.lambda_ = l_y, l_u, rho, lambda_
        self.u_min, self.u_max = u_min, u_max
        self.estimator = _Estimator(l_y + l_u, l_y, eta, mu, eps, initial_phi)
        self.y_hist = [0.0] * (l_y + 1)
        self.u_hist = [u0] * (l_u + 1)

    def update(self, y, yd):
        l_y, l_u = self.l_y, self.l_u
        yh, uh = self.y_hist, self.u_hist
        dy = y - yh[0]
        dh = [yh[i] - yh[i + 1] for i in range(l_y)] + [uh[j] - uh[j + 1] for j in range(l_u)]
        phi = self.estimator.update(dh, dy)
        a = phi[l_y]
        out = 0.0
        for i in range(l_y):
            e_i = y - yh[0] if i == 0 else yh[i - 1] - yh[i]
            out += phi[i] * e_i
        inp = 0.0
        for j in range(l_u - 1):
            inp += phi[l_y + 1 + j] * (uh[j] - uh[j + 1])
        u = ((((yd - y) - out) - inp) * (self.rho * a)) / (self.lambda_ + a * a) + uh[0]
        u = _saturate(u, self.u_min, self.u_max)
        for j in range(l_u, 0, -1):
            uh[j] = uh[j - 1]
        uh[0] = u
        for i in range(l_y, 0, -1):
            yh[i] = yh[i - 1]
        yh[0] = y
        return u


# ---------------------------------------------------------------- multi-loop, lists of lists


def _identity(dim, value):
    return [[value if i == j else 0.0 for j in range(dim)] for i in range(dim)]


def _mat_vec(m, v):
    out = []
    for row in m:
        acc = 0.0
        for a, b in zip(row, v):
            acc += a * b
        out.append(acc)
    return out


def _mat_t_vec(m, v):
    out = [0.0] * len(v)
    for i, row in enumerate(m):
        vi = v[i]
        for j, a in enumerate(row):
            out[j] += a * vi
    return out


def _add_into(acc, v):
    for i, x in enumerate(v):
        acc[i] += x


def _squared_norm(v):
    s = 0.0
    for x in v:
        s += x * x
    return s


def _frobenius_squared(m):
    s = 0.0
    for row in m:
        for x in row:
            s += x * x
    return s


def _rank_one_update(m, factor, r, v):
    for i, row in enumerate(m):
        ri = r[i]
        for j in range(len(row)):
            row[j] += factor * (ri * v[j])


def _determinant(m):
    n = len(m)
    if n == 0:
        return 1.0
    if n == 1:
        return m[0][0]
    if n == 2:
        return m[0][0] * m[1][1] - m[1][0] * m[0][1]
    lu = [list(row) for row in m]
    det = 1.0
    for k in range(n):
        p = max(range(k, n), key=lambda i: abs(lu[i][k]))
        if p != k:
            lu[k], lu[p] = lu[p], lu[k]
            det = -det
        pivot = lu[k][k]
        det *= pivot
        if pivot == 0.0:
            continue
        rk = lu[k]
        for i in range(k + 1, n):
            ri = lu[i]
            f = ri[k] / pivot
            for j in range(k + 1, n):
                ri[j] -= f * rk[j]
    return det


class _Layered:
    def __init__(self, dim, l_y, l_u, eta=1.0, mu=1.0, rho=0.5, lambda_=0.02, eps=1e-5, initial_phi=0.5, u0=0.0,
                 m_upper=1e6, m_lower=1e-6):
        self.dim, self.eta, self.mu, self.rho, self.lambda_, self.eps = dim, eta, mu, rho, lambda_, eps
        self.m_upper, self.m_lower = m_upper, m_lower
        self.phi_init = _identity(dim, initial_phi)
        self.psi = [_identity(dim, initial_phi) for _ in range(l_y)]
        self.phi = [_identity(dim, initial_phi) for _ in range(l_u)]
        self.y_prev = [0.0] * dim
        self.u_prev = [u0] * dim
        self.dy_hist = [[0.0] * dim for _ in range(l_y)]
        self.du_hist = [[0.0] * dim for _ in range(l_u)]

    def _outside(self, m):
        q = _frobenius_squared(m)
        return q > self.m_upper * self.m_upper or q < self.m_lower * self.m_lower

    def _control(self, y, yd):
        dy = [a - b for a, b in zip(y, self.y_prev)]
        a = [0.0] * self.dim
        if self.psi:
            _add_into(a, _mat_vec(self.psi[0], dy))
        for i in range(1, len(self.psi)):
            _add_into(a, _mat_vec(self.psi[i], self.dy_hist[i - 1]))
        for j in range(1, len(self.phi)):
            _add_into(a, _mat_vec(self.phi[j], self.du_hist[j - 1]))
        e = [(d - y_i) - a_i for d, y_i, a_i in zip(yd, y, a)]
        lead = self.phi[0]
        scale = self.rho / (self.lambda_ + _frobenius_squared(lead))
        du = [scale * x for x in _mat_t_vec(lead, e)]
        u = [p + d for p, d in zip(self.u_prev, du)]
        return dy, du, u

    def _estimate(self, dy, per_layer):
        p = [0.0] * self.dim
        for m, v in zip(self.psi, self.dy_hist):
            _add_into(p, _mat_vec(m, v))
        for m, v in zip(self.phi, self.du_hist):
            _add_into(p, _mat_vec(m, v))
        r = [a - b for a, b in zip(dy, p)]
        d = self.mu
        for v in self.dy_hist:
            d += _squared_norm(v)
        for v in self.du_hist:
            d += _squared_norm(v)
        if not d > self.eps:
            return
        factor = self.eta / d
        for layers, hist in ((self.psi, self.dy_hist), (self.phi, self.du_hist)):
            for k, v in enumerate(hist):
                _rank_one_update(layers[k], factor, r, v)
                if per_layer and self._outside(layers[k]):
                    layers[k] = [list(row) for row in self.phi_init]

    def update(self, y, yd):
        dy, du, u = self._control(y, yd)
        self._estimate(dy, per_layer=True)
        self._shift(y, dy, du, u)
        return u

    def _shift(self, y, dy, du, u):
        if self.dy_hist:
            self.dy_hist = [dy] + self.dy_hist[:-1]
        self.du_hist = [du] + self.du_hist[:-1]
        self.y_prev = list(y)
        self.u_prev = u


class MimoCfdl(_Layered):
    def __init__(self, dim, **kw):
        super().__init__(dim, 0, 1, **kw)
        self.phi_init_det = _determinant(self.phi_init)

    def update(self, y, yd):
        dy, du, u = self._control(y, yd)
        self._estimate(dy, per_layer=False)
        if math.sqrt(_squared_norm(du)) <= self.eps:
            self.phi[0] = [list(row) for row in self.phi_init]
        else:
            if self._outside(self.phi[0]):
                self.phi[0] = [list(row) for row in self.phi_init]
            det0 = self.phi_init_det
            if abs(det0) > self.eps:
                det = _determinant(self.phi[0])
                if math.isnan(det) or math.copysign(1.0, det) != math.copysign(1.0, det0):
                    self.phi[0] = [list(row) for row in self.phi_init]
        self._shift(y, dy, du, u)
        return u


class MimoPfdl(_Layered):
    def __init__(self, dim, l_u=2, **kw):
        super().__init__(dim, 0, l_u, **kw)


class MimoFfdl(_Layered):
    def __init__(self, dim, l_y=1, l_u=2, **kw):
        super().__init__(dim, l_y, l_u, **kw)
