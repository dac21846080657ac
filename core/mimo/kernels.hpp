#pragma once
// Matrix kernels of the multi-loop step, kept apart so that their edge cases can be tested.
#include "ovik/mimo.hpp"

namespace ovik::mimo {

// Replaces m by a copy of reset when its Frobenius norm leaves [m_lower, m_upper].
// Compares squares; a norm on a bound, or a NaN norm, leaves m unchanged.
void check_matrix_reset(Matrix& m, const Matrix& reset, double m_upper, double m_lower);

// Determinant of a square matrix: 1 for size 0, closed forms up to size 3, above that LU
// with partial pivoting carried out in `workspace` (resized to m only if it differs).
double determinant(const Matrix& m, Matrix& workspace);

// True when the determinants a and b have different signs by their sign bits (-0 counts as
// negative), or when either is NaN.
bool signs_differ(double a, double b);

}  // namespace ovik::mimo
