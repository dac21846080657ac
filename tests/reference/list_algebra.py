"""Vectors as lists of floats and matrices as lists of rows, with the products the controllers use."""

from __future__ import annotations


def vector(values):
    return [float(x) for x in values]


def zeros(dim):
    return [0.0] * dim


def filled(dim, value):
    return [value] * dim


def identity(dim, value):
    return [[value if i == j else 0.0 for j in range(dim)] for i in range(dim)]


def copy_vector(v):
    return list(v)


def copy_matrix(m):
    return [list(row) for row in m]


def add(a, b):
    return [x + y for x, y in zip(a, b)]


def sub(a, b):
    return [x - y for x, y in zip(a, b)]


def scale(factor, v):
    return [factor * x for x in v]


def squared_norm(v):
    s = 0.0
    for x in v:
        s += x * x
    return s


def frobenius_squared(m):
    s = 0.0
    for row in m:
        for x in row:
            s += x * x
    return s


def add_product(acc, m, v):
    """acc += m v, in place."""
    for i, row in enumerate(m):
        s = 0.0
        for a, b in zip(row, v):
            s += a * b
        acc[i] += s


def transposed_product(m, v):
    """m^T v."""
    out = [0.0] * len(v)
    for i, row in enumerate(m):
        vi = v[i]
        for j, a in enumerate(row):
            out[j] += a * vi
    return out


def add_outer(m, factor, r, v):
    """m += factor * (r v^T), in place."""
    for i, row in enumerate(m):
        ri = r[i]
        for j in range(len(row)):
            row[j] += factor * (ri * v[j])


def determinant(m):
    """By LU decomposition with partial pivoting; the sizes up to two directly."""
    n = len(m)
    if n == 0:
        return 1.0
    if n == 1:
        return m[0][0]
    if n == 2:
        return m[0][0] * m[1][1] - m[1][0] * m[0][1]
    lu = copy_matrix(m)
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
