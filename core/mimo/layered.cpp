/*
 * Each step turns a measured and a desired output into the next input, then corrects the layer
 * matrices by how far their prediction missed the latest output increment. The phases communicate
 * through shared buffers: compute_control leaves dy_ and du_, update_estimates compares dy_ with a
 * prediction from the older histories, and shift_histories stores both increments last. Because
 * the input is computed first, corrected matrices influence only later steps. Snapshots carry the
 * values that outlive a step, not the scratch buffers.
 */
#include "core/mimo/layered.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <span>

#include "core/mimo/kernels.hpp"

namespace ovik::mimo::detail {

namespace {

// A dim whose square does not fit the matrix index cannot be held in memory at all.
Eigen::Index matrix_side(std::size_t dim) {
    constexpr auto max_index = static_cast<std::size_t>(std::numeric_limits<Eigen::Index>::max());
    // Dividing instead of multiplying keeps the test itself from overflowing, and the zero check
    // keeps it from dividing by zero.
    if (dim != 0 && dim > max_index / dim) throw std::bad_alloc();
    return static_cast<Eigen::Index>(dim);
}

double sum_of_squared_norms(const std::vector<DenseVector>& vectors) {
    double sum = 0.0;
    for (const DenseVector& v : vectors) sum += v.squaredNorm();
    return sum;
}

// Oldest entry drops out, newest goes first; the swaps move storage, never allocate.
void push_newest(std::vector<DenseVector>& history, const DenseVector& newest) {
    // A form without output layers has an empty history, for which end() - 1 would be invalid.
    if (history.empty()) return;
    // For example, [a, b, c] becomes [c, a, b], and the oldest entry c is then overwritten by the
    // newest.
    std::rotate(history.begin(), history.end() - 1, history.end());
    history.front() = newest;
}

}  // namespace

LayeredState::LayeredState(const Config& c, Form form) : form_(form) {
    const Eigen::Index n = matrix_side(c.dim);
    y_prev_ = DenseVector::Zero(n);
    u_prev_ = DenseVector::Constant(n, c.u0);
    // Needs u_prev_ already sized, since it takes the dimension from there, and must precede the
    // layers, which start as copies of phi_init.
    rebuild_phi_init(c.initial_phi);
    psi.assign(c.l_y, phi_init);
    phi.assign(c.l_u, phi_init);
    dy_history_.assign(c.l_y, DenseVector::Zero(n));
    du_history_.assign(c.l_u, DenseVector::Zero(n));
    for (DenseVector* buffer : {&dy_, &e_, &du_, &u_, &r_, &sum_, &term_}) *buffer = DenseVector::Zero(n);
}

void LayeredState::compute_control(SignalView y, SignalView yd, const Config& p) {
    dy_ = y - y_prev_;
    // Compensation term: output layer 0 pairs with this step's own output increment.
    sum_.setZero();
    if (!psi.empty()) add_product(psi[0], dy_, term_, sum_);
    // The histories are not shifted yet, so layer i pairs with entry i - 1: with three layers,
    // psi[2] uses dy_history_[1], and the oldest entry serves only update_estimates.
    for (std::size_t i = 1; i < psi.size(); ++i) add_product(psi[i], dy_history_[i - 1], term_, sum_);
    // Layer 0 is left out because it multiplies the increment being solved for.
    for (std::size_t j = 1; j < phi.size(); ++j) add_product(phi[j], du_history_[j - 1], term_, sum_);
    e_ = (yd - y) - sum_;

    const double s = phi[0].squaredNorm();
    transposed_product(phi[0], e_, term_);
    // With dim 1, phi[0] = 2, e_ = 3 and rho = lambda = 1, s is 4, term_ is 6 and the increment is
    // 6 / 5 = 1.2.
    du_ = (p.rho / (p.lambda + s)) * term_;
    u_ = u_prev_ + du_;
}

void LayeredState::update_estimates(NormRule rule, const Config& p) {
    // Prediction from the layers as they stood at the start of the call.
    sum_.setZero();
    for (std::size_t i = 0; i < psi.size(); ++i) add_product(psi[i], dy_history_[i], term_, sum_);
    for (std::size_t j = 0; j < phi.size(); ++j) add_product(phi[j], du_history_[j], term_, sum_);
    // The residual is fixed before any layer changes, so the order of the updates below does not
    // affect them.
    r_ = dy_ - sum_;

    const double d = p.mu + sum_of_squared_norms(dy_history_) + sum_of_squared_norms(du_history_);
    // Written as a negation so that a NaN d also returns, leaving the layers unchanged and
    // skipping their norm rule.
    if (!(d > p.eps)) return;
    const double factor = p.eta / d;
    auto update_layer = [&](DenseMatrix& layer, const DenseVector& increment) {
        const double squared_norm = rank_one_update(layer, factor, r_, increment);
        if (rule == NormRule::PerLayer && outside_band(squared_norm, p.m_upper, p.m_lower)) layer = phi_init;
    };
    for (std::size_t i = 0; i < psi.size(); ++i) update_layer(psi[i], dy_history_[i]);
    for (std::size_t j = 0; j < phi.size(); ++j) update_layer(phi[j], du_history_[j]);
}

void LayeredState::apply_compact_reset_rules(const Config& p) {
    DenseMatrix& estimate = phi[0];
    // The increment just computed, not the one the update used.
    if (du_.norm() <= p.eps) {
        estimate = phi_init;
        return;
    }
    // Runs before the sign test, which then judges the matrix that is kept; after a reset here the
    // determinants agree.
    check_matrix_reset(estimate, phi_init, p.m_upper, p.m_lower);
    // A reset matrix too close to singular gives no sign to keep.
    if (std::abs(phi_init_det_) > p.eps && signs_differ(determinant(estimate, lu_workspace_), phi_init_det_)) {
        estimate = phi_init;
    }
}

void LayeredState::shift_histories(SignalView y) {
    push_newest(dy_history_, dy_);
    push_newest(du_history_, du_);
    y_prev_ = y;
    // Swapping avoids a copy and makes u_prev_ the input that step() returns.
    u_prev_.swap(u_);  // the old u_prev_ is scratch until the next step overwrites it
}

const DenseVector& LayeredState::step(SignalView y, SignalView yd, const Config& p) {
    compute_control(y, yd, p);
    if (form_ == Form::Cfdl) {
        update_estimates(NormRule::Deferred, p);
        apply_compact_reset_rules(p);
    } else {
        update_estimates(NormRule::PerLayer, p);
    }
    shift_histories(y);
    // The reference is to a member, so the next step or reset changes what the caller sees through
    // it.
    return u_prev_;
}

// Returns to the current phi_init without rebuilding it; the step buffers can stay stale because
// each step writes them before reading.
void LayeredState::reset(double u0) {
    for (DenseMatrix& layer : psi) layer = phi_init;
    for (DenseMatrix& layer : phi) layer = phi_init;
    y_prev_.setZero();
    u_prev_.setConstant(u0);
    for (DenseVector& increment : dy_history_) increment.setZero();
    for (DenseVector& increment : du_history_) increment.setZero();
}

namespace {

std::vector<double> to_values(const DenseVector& v) { return {v.data(), v.data() + v.size()}; }

// Saved appears only in the return type, so callers must name it explicitly.
template <class Dense, class Saved, class Convert>
std::vector<Saved> converted(const std::vector<Dense>& items, Convert convert) {
    std::vector<Saved> out;
    out.reserve(items.size());
    for (const Dense& item : items) out.push_back(convert(item));
    return out;
}

void copy_into(DenseVector& v, std::span<const double> values) { std::copy(values.begin(), values.end(), v.data()); }
// Copies in storage order, as to_matrix does, so a matrix survives the round trip; the sizes must
// already match.
void copy_into(DenseMatrix& m, const Matrix& values) { std::copy(values.values().begin(), values.values().end(), m.data()); }

template <class Dense, class Saved>
void copy_each(std::vector<Dense>& items, const std::vector<Saved>& saved) {
    for (std::size_t i = 0; i < items.size(); ++i) copy_into(items[i], saved[i]);
}

}  // namespace

Matrix to_matrix(const DenseMatrix& dense) {
    Matrix m(static_cast<std::size_t>(dense.rows()), static_cast<std::size_t>(dense.cols()));
    std::copy(dense.data(), dense.data() + dense.size(), m.values().begin());
    return m;
}

Snapshot LayeredState::snapshot() const {
    return Snapshot{to_values(y_prev_),
                    to_values(u_prev_),
                    converted<DenseVector, std::vector<double>>(dy_history_, to_values),
                    converted<DenseVector, std::vector<double>>(du_history_, to_values),
                    converted<DenseMatrix, Matrix>(psi, to_matrix),
                    converted<DenseMatrix, Matrix>(phi, to_matrix)};
}

// Leaves phi_init and its determinant alone, so a changed initial_phi needs rebuild_phi_init as
// well.
void LayeredState::install(const Snapshot& saved) noexcept {
    copy_into(y_prev_, saved.y_prev);
    copy_into(u_prev_, saved.u_prev);
    copy_each(dy_history_, saved.dy_history);
    copy_each(du_history_, saved.du_history);
    copy_each(psi, saved.psi);
    copy_each(phi, saved.phi);
}

// Existing layers keep their values; the new matrix reaches them only through a later reset.
void LayeredState::rebuild_phi_init(double initial_phi) {
    const Eigen::Index n = u_prev_.size();
    phi_init = initial_phi * DenseMatrix::Identity(n, n);
    // Cached for the sign test, so it must follow every change of phi_init. It shrinks quickly
    // with size: 0.1 on a diagonal of 6 gives about 1e-6, which an eps of 1e-5 would exclude from
    // the test.
    if (form_ == Form::Cfdl) phi_init_det_ = determinant(phi_init, lu_workspace_);
}

}  // namespace ovik::mimo::detail
