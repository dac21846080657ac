/*
 * Turns each set of increments into a candidate estimate, then either adopts it or goes back to
 * the reset vector. propose settles the choice and leaves it in candidate_ and accept_candidate_;
 * commit carries it out, so the two run as a pair, once per step, with no setter in between.
 */
#include "ovik/detail/siso_estimator.hpp"

#include <algorithm>
#include <cmath>

#include "core/precondition.hpp"

namespace ovik::siso::detail {

namespace {
// -0.0 belongs to the non-negative class, NaN to the negative one.
bool non_negative(double x) { return 0.0 <= x; }
}  // namespace

PseudoGradientEstimator::PseudoGradientEstimator(const Config& config, std::size_t length,
                                                 TestedComponent tested)
    : config_(config),
      tested_(tested),
      phi_hat_(length, config.initial_phi),
      phi_init_(length, config.initial_phi) {
    reserve_for_steps();
}

std::size_t PseudoGradientEstimator::tested_index() const {
    return tested_ == TestedComponent::First ? 0 : config_.l_y;
}

void PseudoGradientEstimator::reserve_for_steps() {
    // A reset vector longer than the estimate counts too, because the fallback in commit copies it
    // into phi_hat_.
    const std::size_t longest = std::max(phi_hat_.size(), phi_init_.size());
    phi_hat_.reserve(longest);
    candidate_.reserve(longest);
}

std::span<const double> PseudoGradientEstimator::propose(std::span<const double> delta_h, double delta_y) {
    double s = 0.0;
    for (const double h : delta_h) s += h * h;
    const std::size_t m = std::min(delta_h.size(), phi_hat_.size());
    double p = 0.0;
    for (std::size_t i = 0; i < m; ++i) p += phi_hat_[i] * delta_h[i];
    // The prediction error is spread over the increments. With phi 0.5, increment 2, delta_y 3 and
    // eta = mu = 1, p is 1, s is 4, g is 2/5 = 0.4 and the candidate is 1.3, which predicts 2.6
    // instead of 1.
    const double g = ((delta_y - p) * config_.eta) / (config_.mu + s);

    // The candidate lives in scratch space: a rejected one never becomes visible.
    candidate_.resize(m);
    for (std::size_t i = 0; i < m; ++i) candidate_[i] = delta_h[i] * g + phi_hat_[i];

    const double eps = config_.eps;
    accept_candidate_ = false;
    // Increments this small say too little about the plant. An all-zero step ends here, before the
    // length checks.
    if (eps * eps >= s) return phi_init_;
    const std::size_t k = tested_index();
    require(k < m, "pseudo-gradient estimate or increment vector too short for the tested component");
    const double c_k = candidate_[k];
    if (eps >= std::abs(c_k)) return phi_init_;
    require(k < phi_init_.size(), "reset vector of the pseudo-gradient too short for the tested component");
    // The tested component must keep the sign of its reset value: 0.5 against a candidate of -0.2
    // falls back.
    if (non_negative(c_k) != non_negative(phi_init_[k])) return phi_init_;
    accept_candidate_ = true;
    return candidate_;
}

void PseudoGradientEstimator::commit() {
    // An accepted candidate changes places with the old estimate instead of being copied; both
    // buffers hold the reserve of reserve_for_steps, so neither ever reallocates.
    if (accept_candidate_) {
        // A second commit without a new propose would swap the old estimate back in.
        phi_hat_.swap(candidate_);
    } else {
        // The estimate also takes on the reset vector's length here.
        phi_hat_.assign(phi_init_.begin(), phi_init_.end());
    }
}

std::span<const double> PseudoGradientEstimator::update(std::span<const double> delta_h, double delta_y) {
    propose(delta_h, delta_y);
    commit();
    return phi_hat_;
}

void PseudoGradientEstimator::set_phi_hat(std::span<const double> v) {
    phi_hat_.assign(v.begin(), v.end());
    phi_init_.assign(v.begin(), v.end());
    reserve_for_steps();
}

void PseudoGradientEstimator::set_phi_init(std::span<const double> v) {
    phi_init_.assign(v.begin(), v.end());
    reserve_for_steps();
}

void PseudoGradientEstimator::reset() { phi_hat_.assign(phi_init_.begin(), phi_init_.end()); }

PfdlEstimator::PfdlEstimator(const Config& config)
    : PseudoGradientEstimator(config, config.l_u, TestedComponent::First) {}

FfdlEstimator::FfdlEstimator(const Config& config)
    : PseudoGradientEstimator(config, config.l_y + config.l_u, TestedComponent::AfterOutputs) {}

}  // namespace ovik::siso::detail
