#pragma once
// Matrix kernels of the multi-loop step, kept apart so that their edge cases can be tested.
#include <Eigen/Dense>
#include <vector>

namespace ovik::mimo::detail {

// Replaces m by a copy of reset when its Frobenius norm leaves [m_lower, m_upper].
// Compares squares; a norm on a bound, or a NaN norm, leaves m unchanged.
void check_matrix_reset(Eigen::MatrixXd& m, const Eigen::MatrixXd& reset, double m_upper, double m_lower);

// Whether a Frobenius norm, given squared, leaves [m_lower, m_upper].
bool outside_band(double squared_norm, double m_upper, double m_lower);

// Determinant of a square matrix: 1 for size 0, closed forms up to size 3, above that LU
// with partial pivoting carried out in `workspace` (resized to m only if it differs).
double determinant(const Eigen::MatrixXd& m, Eigen::MatrixXd& workspace);

// True when the determinants a and b have different signs by their sign bits (-0 counts as
// negative), or when either is NaN.
bool signs_differ(double a, double b);

// m = m + factor * (r v^T), returning the squared Frobenius norm of the result.
double rank_one_update(Eigen::MatrixXd& m, double factor, const Eigen::VectorXd& r, const Eigen::VectorXd& v);

// sum += m v, with `term` as room for the product (m square, all of its size).
void add_product(const Eigen::MatrixXd& m, const Eigen::VectorXd& v, Eigen::VectorXd& term, Eigen::VectorXd& sum);

// term = m^T v (m square, all of its size).
void transposed_product(const Eigen::MatrixXd& m, const Eigen::VectorXd& v, Eigen::VectorXd& term);

}  // namespace ovik::mimo::detail
