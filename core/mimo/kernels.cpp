#include "core/mimo/kernels.hpp"

#include <cmath>
#include <type_traits>
#include <utility>

namespace ovik::mimo::detail {

namespace {

using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;

// Up to eight loops the step's products and layer updates run as fixed-size code, unrolled for
// the size at hand: at those sizes a general kernel's set-up outweighs the arithmetic. Above,
// the general kernels' blocking wins.
// Calls f(std::integral_constant<int, n>{}) for 1 <= n <= 8 and returns true; false otherwise.
template <class F>
bool with_fixed_size(Eigen::Index n, F&& f) {
    switch (n) {
        case 1: f(std::integral_constant<int, 1>{}); return true;
        case 2: f(std::integral_constant<int, 2>{}); return true;
        case 3: f(std::integral_constant<int, 3>{}); return true;
        case 4: f(std::integral_constant<int, 4>{}); return true;
        case 5: f(std::integral_constant<int, 5>{}); return true;
        case 6: f(std::integral_constant<int, 6>{}); return true;
        case 7: f(std::integral_constant<int, 7>{}); return true;
        case 8: f(std::integral_constant<int, 8>{}); return true;
        default: return false;
    }
}

template <int N>
using FixedMatrix = Eigen::Map<const Eigen::Matrix<double, N, N>>;
template <int N>
using FixedVector = Eigen::Map<Eigen::Matrix<double, N, 1>>;
template <int N>
using ConstFixedVector = Eigen::Map<const Eigen::Matrix<double, N, 1>>;

// m = m + factor * (r v^T), returning the squared Frobenius norm of the result: one pass over
// the column-major storage, each entry squared while it is in a register. Plain loops, because
// per-column library expressions cost more than the arithmetic; four partial sums keep the
// norm's additions from waiting on each other.
double rank_one_update_any_size(Matrix& m, double factor, const Vector& r, const Vector& v) {
    const Eigen::Index rows = m.rows();
    const double* ri = r.data();
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    for (Eigen::Index j = 0; j < m.cols(); ++j) {
        double* column = m.data() + j * rows;
        const double vj = v[j];
        Eigen::Index i = 0;
        for (; i + 4 <= rows; i += 4) {
            for (int k = 0; k < 4; ++k) {
                column[i + k] += factor * (ri[i + k] * vj);
                part[k] += column[i + k] * column[i + k];
            }
        }
        for (; i < rows; ++i) {
            column[i] += factor * (ri[i] * vj);
            part[0] += column[i] * column[i];
        }
    }
    return (part[0] + part[1]) + (part[2] + part[3]);
}

}  // namespace

bool outside_band(double squared_norm, double m_upper, double m_lower) {
    return squared_norm > m_upper * m_upper || squared_norm < m_lower * m_lower;
}

double rank_one_update(Matrix& m, double factor, const Vector& r, const Vector& v) {
    double squared_norm = 0.0;
    const bool fixed = with_fixed_size(m.rows(), [&](auto size) {
        constexpr int n = decltype(size)::value;
        Eigen::Map<Eigen::Matrix<double, n, n>> layer(m.data());
        layer += factor * (ConstFixedVector<n>(r.data()) * ConstFixedVector<n>(v.data()).transpose());
        squared_norm = layer.squaredNorm();
    });
    return fixed ? squared_norm : rank_one_update_any_size(m, factor, r, v);
}

void add_product(const Matrix& m, const Vector& v, Vector& term, Vector& sum) {
    const bool fixed = with_fixed_size(m.rows(), [&](auto size) {
        constexpr int n = decltype(size)::value;
        FixedVector<n> fixed_term(term.data());
        fixed_term.noalias() = FixedMatrix<n>(m.data()) * ConstFixedVector<n>(v.data());
        FixedVector<n>(sum.data()) += fixed_term;
    });
    if (fixed) return;
    term.noalias() = m * v;
    sum += term;
}

void transposed_product(const Matrix& m, const Vector& v, Vector& term) {
    const bool fixed = with_fixed_size(m.rows(), [&](auto size) {
        constexpr int n = decltype(size)::value;
        FixedVector<n>(term.data()).noalias() = FixedMatrix<n>(m.data()).transpose() * ConstFixedVector<n>(v.data());
    });
    if (!fixed) term.noalias() = m.transpose() * v;
}

void check_matrix_reset(Matrix& m, const Matrix& reset, double m_upper, double m_lower) {
    if (outside_band(m.squaredNorm(), m_upper, m_lower)) m = reset;
}

// LU with partial pivoting in place over a column-major n x n array (entry (i, j) is a[i + j * n]);
// returns the product of the pivots, negated for an odd permutation. N > 0 fixes the size at
// compile time, so that small sizes unroll; N == 0 takes it from n.
template <int N>
double lu_determinant(double* a, Eigen::Index runtime_n) {
    const Eigen::Index n = N > 0 ? N : runtime_n;
    double pivot_product = 1.0;
    bool odd_permutation = false;
    for (Eigen::Index k = 0; k < n; ++k) {
        double* column_k = a + k * n;
        // First largest magnitude wins; a NaN never displaces a number.
        Eigen::Index pivot_row = k;
        double largest = std::abs(column_k[k]);
        for (Eigen::Index i = k + 1; i < n; ++i) {
            if (std::abs(column_k[i]) > largest) {
                largest = std::abs(column_k[i]);
                pivot_row = i;
            }
        }
        if (pivot_row != k) {
            for (Eigen::Index j = k; j < n; ++j) std::swap(a[k + j * n], a[pivot_row + j * n]);
            odd_permutation = !odd_permutation;
        }
        const double pivot = column_k[k];
        pivot_product *= pivot;
        // A zero column leaves nothing to eliminate; dividing by it would only make NaNs.
        if (pivot == 0.0) continue;
        for (Eigen::Index i = k + 1; i < n; ++i) column_k[i] /= pivot;
        for (Eigen::Index j = k + 1; j < n; ++j) {
            double* column_j = a + j * n;
            const double factor = column_j[k];
            for (Eigen::Index i = k + 1; i < n; ++i) column_j[i] -= factor * column_k[i];
        }
    }
    return odd_permutation ? -pivot_product : pivot_product;
}

double determinant(const Matrix& m, Matrix& workspace) {
    const Eigen::Index n = m.rows();
    switch (n) {
        case 0: return 1.0;
        case 1: return m(0, 0);
        case 2: return m(0, 0) * m(1, 1) - m(1, 0) * m(0, 1);
        case 3:
            return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1))
                 - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0))
                 + m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
        default: break;
    }
    Matrix& lu = workspace;
    lu = m;
    double det = 0.0;
    const bool fixed = with_fixed_size(n, [&](auto size) { det = lu_determinant<decltype(size)::value>(lu.data(), n); });
    return fixed ? det : lu_determinant<0>(lu.data(), n);
}

bool signs_differ(double a, double b) {
    return std::isnan(a) || std::isnan(b) || std::signbit(a) != std::signbit(b);
}

}  // namespace ovik::mimo::detail
