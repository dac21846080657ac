"""The multi-loop controllers: compact (MimoCfdl), partial (MimoPfdl) and full (MimoFfdl) forms.

One transcription of the algorithms, run on plain lists (`list_algebra`, the default) or on numpy
arrays (`numpy_algebra`): the algebra module supplies the vectors, matrices and their products.
Same phase order as the extension: control law, estimate update, reset rules, history shift.
Inputs are vectors of the chosen algebra (`algebra.vector(values)` makes one).
"""

from __future__ import annotations

import math

from . import list_algebra


class _Layered:
    """The state and phases the forms share, and the step of the partial and full forms.

    Layers `psi` pair with output increments and `phi` with input increments, newest first;
    `phi[0]` is the leading layer of the control law."""

    def __init__(self, dim, l_y, l_u, eta=1.0, mu=1.0, rho=0.5, lambda_=0.02, eps=1e-5, initial_phi=0.5, u0=0.0,
                 m_upper=1e6, m_lower=1e-6, algebra=list_algebra):
        self.algebra = algebra
        self.dim, self.eta, self.mu, self.rho, self.lambda_, self.eps = dim, eta, mu, rho, lambda_, eps
        self.m_upper, self.m_lower = m_upper, m_lower
        self.phi_init = algebra.identity(dim, initial_phi)
        self.psi = [algebra.identity(dim, initial_phi) for _ in range(l_y)]
        self.phi = [algebra.identity(dim, initial_phi) for _ in range(l_u)]
        self.y_prev = algebra.zeros(dim)
        self.u_prev = algebra.filled(dim, u0)
        self.dy_hist = [algebra.zeros(dim) for _ in range(l_y)]
        self.du_hist = [algebra.zeros(dim) for _ in range(l_u)]

    def layers(self):
        return self.psi + self.phi

    def update(self, y, yd):
        dy, du, u = self._control(y, yd)
        self._estimate(dy, reset_each_layer=True)
        self._shift(y, dy, du, u)
        return u

    def _outside(self, m):
        q = self.algebra.frobenius_squared(m)
        return q > self.m_upper * self.m_upper or q < self.m_lower * self.m_lower

    def _control(self, y, yd):
        alg = self.algebra
        dy = alg.sub(y, self.y_prev)
        a = alg.zeros(self.dim)
        if self.psi:
            alg.add_product(a, self.psi[0], dy)
        for i in range(1, len(self.psi)):
            alg.add_product(a, self.psi[i], self.dy_hist[i - 1])
        for j in range(1, len(self.phi)):
            alg.add_product(a, self.phi[j], self.du_hist[j - 1])
        e = alg.sub(alg.sub(yd, y), a)
        lead = self.phi[0]
        du = alg.scale(self.rho / (self.lambda_ + alg.frobenius_squared(lead)), alg.transposed_product(lead, e))
        return dy, du, alg.add(self.u_prev, du)

    def _estimate(self, dy, reset_each_layer):
        alg = self.algebra
        p = alg.zeros(self.dim)
        for m, v in zip(self.psi, self.dy_hist):
            alg.add_product(p, m, v)
        for m, v in zip(self.phi, self.du_hist):
            alg.add_product(p, m, v)
        r = alg.sub(dy, p)
        d = self.mu + self._sum_of_squared_norms(self.dy_hist) + self._sum_of_squared_norms(self.du_hist)
        if not d > self.eps:  # a NaN denominator skips the update too
            return
        factor = self.eta / d
        for layers, hist in ((self.psi, self.dy_hist), (self.phi, self.du_hist)):
            for k, v in enumerate(hist):
                alg.add_outer(layers[k], factor, r, v)
                if reset_each_layer and self._outside(layers[k]):
                    layers[k] = alg.copy_matrix(self.phi_init)

    def _sum_of_squared_norms(self, vectors):
        total = 0.0  # in order: the built-in sum of floats compensates its rounding
        for v in vectors:
            total += self.algebra.squared_norm(v)
        return total

    def _shift(self, y, dy, du, u):
        if self.dy_hist:
            self.dy_hist = [dy] + self.dy_hist[:-1]
        self.du_hist = [du] + self.du_hist[:-1]
        self.y_prev = self.algebra.copy_vector(y)
        self.u_prev = u


class MimoCfdl(_Layered):
    """The compact form: one layer, with the small-increment, norm and determinant-sign rules."""

    def __init__(self, dim, **params):
        super().__init__(dim, 0, 1, **params)
        self.phi_init_det = self.algebra.determinant(self.phi_init)

    def update(self, y, yd):
        alg = self.algebra
        dy, du, u = self._control(y, yd)
        self._estimate(dy, reset_each_layer=False)
        if math.sqrt(alg.squared_norm(du)) <= self.eps:
            self.phi[0] = alg.copy_matrix(self.phi_init)
        else:
            if self._outside(self.phi[0]):
                self.phi[0] = alg.copy_matrix(self.phi_init)
            det0 = self.phi_init_det
            if abs(det0) > self.eps:  # a reset matrix too close to singular gives no sign to keep
                det = alg.determinant(self.phi[0])
                if math.isnan(det) or math.copysign(1.0, det) != math.copysign(1.0, det0):
                    self.phi[0] = alg.copy_matrix(self.phi_init)
        self._shift(y, dy, du, u)
        return u


class MimoPfdl(_Layered):
    def __init__(self, dim, l_u=2, **params):
        super().__init__(dim, 0, l_u, **params)


class MimoFfdl(_Layered):
    def __init__(self, dim, l_y=1, l_u=2, **params):
        super().__init__(dim, l_y, l_u, **params)
