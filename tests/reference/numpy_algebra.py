"""Vectors and matrices as numpy arrays, with the products the controllers use: the same names as
`list_algebra`, written as a numpy user writes them."""

from __future__ import annotations

import operator

import numpy as np

add = operator.add
sub = operator.sub
scale = operator.mul


def vector(values):
    return np.array(values, dtype=float)


zeros = np.zeros


def filled(dim, value):
    return np.full(dim, value, dtype=float)


def identity(dim, value):
    return value * np.eye(dim)


def copy_vector(v):
    return v.copy()


copy_matrix = copy_vector  # an array copies itself whatever its shape


def squared_norm(v):
    return float(v @ v)


def frobenius_squared(m):
    return float(np.sum(m * m))


def add_product(acc, m, v):
    """acc += m v, in place."""
    acc += m @ v


def transposed_product(m, v):
    """m^T v."""
    return m.T @ v


def add_outer(m, factor, r, v):
    """m += factor * (r v^T), in place."""
    m += factor * np.outer(r, v)


def determinant(m):
    return float(np.linalg.det(m))
