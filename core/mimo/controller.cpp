#include "ovik/mimo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "core/mimo/kernels.hpp"
#include "core/precondition.hpp"

namespace ovik::mimo {

namespace {

// The text of the dense linear algebra's own size check, which users have always been shown for
// a signal of the wrong size; the core checks first and reports it in the same words.
constexpr const char* kSignalSizeMismatch = "Matrix addition/subtraction dimensions mismatch.";

// A dim whose square does not fit the matrix index cannot be held in memory at all.
Eigen::Index matrix_side(std::size_t dim) {
    constexpr auto max_index = static_cast<std::size_t>(std::numeric_limits<Eigen::Index>::max());
    if (dim != 0 && dim > max_index / dim) throw std::bad_alloc();
    return static_cast<Eigen::Index>(dim);
}

bool outside_band(double squared_norm, double m_upper, double m_lower) {
    return squared_norm > m_upper * m_upper || squared_norm < m_lower * m_lower;
}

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

double sum_of_squared_norms(const std::vector<Vector>& vectors) {
    double sum = 0.0;
    for (const Vector& v : vectors) sum += v.squaredNorm();
    return sum;
}

// Oldest entry drops out, newest goes first; the swaps move storage, never allocate.
void push_newest(std::vector<Vector>& history, const Vector& newest) {
    if (history.empty()) return;
    std::rotate(history.begin(), history.end() - 1, history.end());
    history.front() = newest;
}

}  // namespace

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

namespace detail {

LayeredController::LayeredController(const MimoConfig& c)
    : dim_(c.dim),
      eta_(c.eta),
      mu_(c.mu),
      rho_(c.rho),
      lambda_(c.lambda),
      eps_(c.eps),
      m_upper_(c.m_upper),
      m_lower_(c.m_lower),
      u0_(c.u0) {
    const Eigen::Index n = matrix_side(c.dim);
    rebuild_phi_init(c.initial_phi);
    psi_.assign(c.l_y, phi_init_);
    phi_.assign(c.l_u, phi_init_);
    y_prev_ = Vector::Zero(n);
    u_prev_ = Vector::Constant(n, c.u0);
    dy_history_.assign(c.l_y, Vector::Zero(n));
    du_history_.assign(c.l_u, Vector::Zero(n));
    for (Vector* buffer : {&dy_, &e_, &du_, &u_, &r_, &sum_, &term_}) *buffer = Vector::Zero(n);
}

void LayeredController::require_signal_sizes(const Eigen::Ref<const Vector>& y,
                                             const Eigen::Ref<const Vector>& yd) const {
    const auto n = static_cast<Eigen::Index>(dim_);
    require(y.size() == n && yd.size() == n, kSignalSizeMismatch);
}

std::expected<void, Error> LayeredController::check_layers(const std::vector<Matrix>& layers,
                                                            std::size_t count) const {
    if (layers.size() != count) return std::unexpected(ErrorKind::SizeMismatch);
    for (const Matrix& layer : layers)
        if (!fits_layer_shape(layer)) return std::unexpected(ErrorKind::SizeMismatch);
    return {};
}

bool LayeredController::fits_layer_shape(const Matrix& layer) const {
    const auto n = static_cast<Eigen::Index>(dim_);
    return layer.rows() == n && layer.cols() == n;
}

void LayeredController::add_product(const Matrix& m, const Vector& v) {
    const bool fixed = with_fixed_size(m.rows(), [&](auto size) {
        constexpr int n = decltype(size)::value;
        FixedVector<n> term(term_.data());
        term.noalias() = FixedMatrix<n>(m.data()) * ConstFixedVector<n>(v.data());
        FixedVector<n>(sum_.data()) += term;
    });
    if (fixed) return;
    term_.noalias() = m * v;
    sum_ += term_;
}

void LayeredController::leading_transposed_product() {
    const Matrix& m = phi_[0];
    const bool fixed = with_fixed_size(m.rows(), [&](auto size) {
        constexpr int n = decltype(size)::value;
        FixedVector<n>(term_.data()).noalias() = FixedMatrix<n>(m.data()).transpose() * ConstFixedVector<n>(e_.data());
    });
    if (!fixed) term_.noalias() = m.transpose() * e_;
}

void LayeredController::compute_control(const Eigen::Ref<const Vector>& y, const Eigen::Ref<const Vector>& yd) {
    dy_ = y - y_prev_;
    // Compensation term: output layer 0 pairs with this step's own output increment.
    sum_.setZero();
    if (!psi_.empty()) add_product(psi_[0], dy_);
    for (std::size_t i = 1; i < psi_.size(); ++i) add_product(psi_[i], dy_history_[i - 1]);
    for (std::size_t j = 1; j < phi_.size(); ++j) add_product(phi_[j], du_history_[j - 1]);
    e_ = (yd - y) - sum_;

    const double s = phi_[0].squaredNorm();
    leading_transposed_product();
    du_ = (rho_ / (lambda_ + s)) * term_;
    u_ = u_prev_ + du_;
}

void LayeredController::update_estimates(NormRule rule) {
    // Prediction from the layers as they stood at the start of the call.
    sum_.setZero();
    for (std::size_t i = 0; i < psi_.size(); ++i) add_product(psi_[i], dy_history_[i]);
    for (std::size_t j = 0; j < phi_.size(); ++j) add_product(phi_[j], du_history_[j]);
    r_ = dy_ - sum_;

    const double d = mu_ + sum_of_squared_norms(dy_history_) + sum_of_squared_norms(du_history_);
    if (!(d > eps_)) return;
    const double factor = eta_ / d;
    auto update_layer = [&](Matrix& layer, const Vector& increment) {
        const double squared_norm = rank_one_update(layer, factor, r_, increment);
        if (rule == NormRule::PerLayer && outside_band(squared_norm, m_upper_, m_lower_)) layer = phi_init_;
    };
    for (std::size_t i = 0; i < psi_.size(); ++i) update_layer(psi_[i], dy_history_[i]);
    for (std::size_t j = 0; j < phi_.size(); ++j) update_layer(phi_[j], du_history_[j]);
}

void LayeredController::shift_histories(const Eigen::Ref<const Vector>& y) {
    push_newest(dy_history_, dy_);
    push_newest(du_history_, du_);
    y_prev_ = y;
    u_prev_.swap(u_);  // the old u_prev_ is scratch until the next step overwrites it
}

const Vector& LayeredController::layered_step(const Eigen::Ref<const Vector>& y,
                                              const Eigen::Ref<const Vector>& yd) {
    require_signal_sizes(y, yd);
    compute_control(y, yd);
    update_estimates(NormRule::PerLayer);
    shift_histories(y);
    return u_prev_;
}

void LayeredController::reset_state() {
    for (Matrix& layer : psi_) layer = phi_init_;
    for (Matrix& layer : phi_) layer = phi_init_;
    y_prev_.setZero();
    u_prev_.setConstant(u0_);
    for (Vector& increment : dy_history_) increment.setZero();
    for (Vector& increment : du_history_) increment.setZero();
}

void LayeredController::rebuild_phi_init(double initial_phi) {
    const auto n = static_cast<Eigen::Index>(dim_);
    phi_init_ = initial_phi * Matrix::Identity(n, n);
}

}  // namespace detail

// ---- compact form

MimoCfdlController::MimoCfdlController(const MimoConfig& config) : LayeredController(config) {
    phi_init_det_ = determinant(phi_init_, lu_workspace_);
}

std::expected<MimoCfdlController, Error> MimoCfdlController::create(const MimoConfig& config) {
    if (auto valid = validate(config, Form::Cfdl); !valid) return std::unexpected(valid.error());
    return MimoCfdlController(config);
}

const Vector& MimoCfdlController::advance(const Eigen::Ref<const Vector>& y, const Eigen::Ref<const Vector>& yd) {
    require_signal_sizes(y, yd);
    compute_control(y, yd);
    update_estimates(NormRule::Deferred);
    apply_reset_rules();
    shift_histories(y);
    return u_prev_;
}

void MimoCfdlController::apply_reset_rules() {
    Matrix& phi = phi_[0];
    // The increment just computed, not the one the update used.
    if (du_.norm() <= eps_) {
        phi = phi_init_;
        return;
    }
    check_matrix_reset(phi, phi_init_, m_upper_, m_lower_);
    // A reset matrix too close to singular gives no sign to keep.
    if (std::abs(phi_init_det_) > eps_ && signs_differ(determinant(phi, lu_workspace_), phi_init_det_)) {
        phi = phi_init_;
    }
}

void MimoCfdlController::reset() { reset_state(); }

std::expected<void, Error> MimoCfdlController::set_phi(Matrix phi) {
    if (!fits_layer_shape(phi)) return std::unexpected(ErrorKind::SizeMismatch);
    phi_[0] = std::move(phi);
    return {};
}

void MimoCfdlController::set_initial_phi(double initial_phi) {
    rebuild_phi_init(initial_phi);
    phi_init_det_ = determinant(phi_init_, lu_workspace_);
}

// ---- partial form

std::expected<MimoPfdlController, Error> MimoPfdlController::create(const MimoConfig& config) {
    if (auto valid = validate(config, Form::Pfdl); !valid) return std::unexpected(valid.error());
    return MimoPfdlController(config);
}


void MimoPfdlController::reset() { reset_state(); }

std::expected<void, Error> MimoPfdlController::set_phi(std::vector<Matrix> phi) {
    if (auto sizes = check_layers(phi, phi_.size()); !sizes) return sizes;
    phi_ = std::move(phi);
    return {};
}

// ---- full form

std::expected<MimoFfdlController, Error> MimoFfdlController::create(const MimoConfig& config) {
    if (auto valid = validate(config, Form::Ffdl); !valid) return std::unexpected(valid.error());
    return MimoFfdlController(config);
}


void MimoFfdlController::reset() { reset_state(); }

std::expected<void, Error> MimoFfdlController::set_psi(std::vector<Matrix> psi) {
    if (auto sizes = check_layers(psi, psi_.size()); !sizes) return sizes;
    psi_ = std::move(psi);
    return {};
}

std::expected<void, Error> MimoFfdlController::set_phi(std::vector<Matrix> phi) {
    if (auto sizes = check_layers(phi, phi_.size()); !sizes) return sizes;
    phi_ = std::move(phi);
    return {};
}

}  // namespace ovik::mimo
