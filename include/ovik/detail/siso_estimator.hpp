#pragma once
// Not the API: a part the single-loop controllers of ovik/siso.hpp hold by value. Pseudo-gradient
// estimators of the partial and full forms: a normalised projection step that falls back to a
// stored reset vector whenever the step is not trustworthy.
#include <cstddef>
#include <span>
#include <vector>

#include "ovik/siso_config.hpp"

namespace ovik::siso::detail {

// The algorithm shared by both forms; they differ only in the component the reset rule tests.
class PseudoGradientEstimator {
public:
    const std::vector<double>& phi_hat() const { return phi_hat_; }
    const std::vector<double>& phi_init() const { return phi_init_; }
    Config& config() { return config_; }
    const Config& config() const { return config_; }

    // Decides this step's estimate (the candidate or the reset vector) without changing the
    // estimate, so that the caller can check what it will read before anything moves.
    // The view stays valid until the next call of any non-const member.
    std::span<const double> propose(std::span<const double> delta_h, double delta_y);
    // Makes the last proposal the current estimate.
    void commit();
    // propose followed by commit; returns the new estimate.
    std::span<const double> update(std::span<const double> delta_h, double delta_y);

    // Both the estimate and the reset vector become copies of v (any length).
    void set_phi_hat(std::span<const double> v);
    // Only the reset vector changes; the estimate follows at the next reset.
    void set_phi_init(std::span<const double> v);
    void reset();

protected:
    enum class TestedComponent { First, AfterOutputs };
    PseudoGradientEstimator(const Config& config, std::size_t length, TestedComponent tested);

private:
    std::size_t tested_index() const;
    // Keeps every buffer large enough that steps never reallocate.
    void reserve_for_steps();

    Config config_;
    TestedComponent tested_;
    std::vector<double> phi_hat_;
    std::vector<double> phi_init_;
    std::vector<double> candidate_;
    bool accept_candidate_ = false;
};

// Estimate of l_u components; the reset rule tests component 0.
class PfdlEstimator : public PseudoGradientEstimator {
public:
    explicit PfdlEstimator(const Config& config);
};

// Estimate of l_y + l_u components; the reset rule tests component l_y, the newest input's.
class FfdlEstimator : public PseudoGradientEstimator {
public:
    explicit FfdlEstimator(const Config& config);
};

}  // namespace ovik::siso::detail
