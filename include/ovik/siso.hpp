#pragma once
// The single-loop controllers: each step forms the increments, lets the estimator correct the
// pseudo-gradient, asks the control law for the next input and shifts the histories.
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ovik/detail/siso_control_law.hpp"
#include "ovik/detail/siso_estimator.hpp"
#include "ovik/error.hpp"
#include "ovik/siso_config.hpp"

namespace ovik::siso {

// One logged step. CFDL fills delta_h and phi with one component each.
struct StepRecord {
    double u;
    double delta_y;
    std::vector<double> delta_h;
    double e;
    std::vector<double> phi;
};

// The five values a CFDL step reports, in this order.
struct CfdlStep {
    double u;
    double delta_y;
    double delta_u;
    double e;
    double phi;
};

// The state a CFDL controller carries from step to step.
struct CfdlSnapshot {
    double y_prev;
    double u_prev;
    double u_prev2;
    double phi_hat;
};

// The state a PFDL controller carries: u_hist has l_u + 1 values, phi_hat l_u.
struct PfdlSnapshot {
    double y_prev;
    std::vector<double> u_hist;
    std::vector<double> phi_hat;
};

// The state an FFDL controller carries: y_hist has l_y + 1 values, u_hist l_u + 1, phi_hat and
// rho_vector (when present) l_y + l_u.
struct FfdlSnapshot {
    std::vector<double> y_hist;
    std::vector<double> u_hist;
    std::vector<double> phi_hat;
    std::optional<std::vector<double>> rho_vector;
};

// A controller's record and the copies its estimator and law parts keep. A parameter change is
// written into the record and into exactly the copies that read it. The scalar setters do not
// validate: the caller owns the ranges that create checks.
template <class EstimatorPart, class LawPart>
class ControllerParameters {
public:
    // The parameters as last set.
    const Config& config() const noexcept { return config_; }

    void set_eta(double eta) noexcept { config_.eta = eta; parameters_of(estimator_).eta = eta; }
    void set_mu(double mu) noexcept { config_.mu = mu; parameters_of(estimator_).mu = mu; }
    void set_eps(double eps) noexcept { config_.eps = eps; parameters_of(estimator_).eps = eps; }
    void set_rho(double rho) noexcept { config_.rho = rho; parameters_of(law_).rho = rho; }
    void set_lambda(double lambda) noexcept { config_.lambda = lambda; parameters_of(law_).lambda = lambda; }
    void set_u_min(std::optional<double> u_min) noexcept { config_.u_min = u_min; parameters_of(law_).u_min = u_min; }
    void set_u_max(std::optional<double> u_max) noexcept { config_.u_max = u_max; parameters_of(law_).u_max = u_max; }
    // Read only by reset.
    void set_u0(double u0) noexcept { config_.u0 = u0; }

protected:
    explicit ControllerParameters(const Config& config) : config_(config), estimator_(config), law_(config) {}

    static Config& parameters_of(Config& copy) { return copy; }
    template <class Part>
    static Config& parameters_of(Part& part) { return part.config(); }

    Config config_;
    EstimatorPart estimator_;
    LawPart law_;
};

// Compact form: one scalar pseudo-gradient estimate.
class OVIK_SISO_EXPORT CfdlController : public ControllerParameters<Config, Config> {
public:
    // Validates the parameters, then the orders (l_y == 0 and l_u == 1).
    [[nodiscard]] static std::expected<CfdlController, Error> create(const Config& config);
    // A controller resumed from a saved record and state, taken as they are: the compact form
    // reads neither order, and the parameters may have left create's ranges through the setters.
    [[nodiscard]] static CfdlController from_saved(const Config& config, const CfdlSnapshot& state);

    // One step from the measured output y and the desired output yd.
    CfdlStep update(double y, double yd) noexcept;
    // The same step, reported as a StepRecord (one-component delta_h and phi).
    StepRecord update_logged(double y, double yd);
    // Returns the estimate and the histories to their initial values; parameters stay.
    void reset() noexcept;

    // The estimate, its reset value, and the output and the two inputs of the last steps.
    double phi_hat() const noexcept { return phi_hat_; }
    double phi_init() const noexcept { return phi_init_; }
    double y_prev() const noexcept { return y_prev_; }
    double u_prev() const noexcept { return u_prev_; }
    double u_prev2() const noexcept { return u_prev2_; }

    // The estimate and its reset value both become phi.
    void set_phi_hat(double phi);
    // The reset value and the record change; the estimate follows at the next reset.
    void set_initial_phi(double phi);

private:
    explicit CfdlController(const Config& config);

    // estimator_ and law_ are the estimator's and the law's copies of the record.
    double phi_hat_;
    double phi_init_;
    double y_prev_ = 0.0;
    double u_prev_;
    double u_prev2_;
};

// Partial form: an estimate of l_u components over the last l_u input increments.
class OVIK_SISO_EXPORT PfdlController : public ControllerParameters<PfdlEstimator, PfdlControlLaw> {
public:
    // Validates the parameters, then the orders (l_y == 0 and l_u >= 1).
    [[nodiscard]] static std::expected<PfdlController, Error> create(const Config& config);
    // Checks the orders as create does but takes the parameters as saved: the setters may have
    // moved them outside create's ranges. Install the saved state with set_state.
    [[nodiscard]] static std::expected<PfdlController, Error> from_saved(const Config& config);

    // One step from the measured output y and the desired output yd; returns the new input.
    double update(double y, double yd);
    // The same step with its increments, error and estimate.
    StepRecord update_logged(double y, double yd);
    // Returns the estimate and the histories to their initial values; parameters stay.
    void reset() noexcept;

    // The state to save (and install again with set_state), and the current estimate.
    PfdlSnapshot state() const;
    const std::vector<double>& phi_hat() const noexcept { return estimator_.phi_hat(); }

    // Each setter refuses vectors whose lengths differ from the orders' with SizeMismatch and
    // then changes nothing. set_phi_hat sets the estimate and its reset value; set_initial_phi
    // only the reset value (and the record's initial_phi, its first component).
    [[nodiscard]] std::expected<void, Error> set_state(const PfdlSnapshot& snapshot);
    [[nodiscard]] std::expected<void, Error> set_phi_hat(std::span<const double> phi);
    [[nodiscard]] std::expected<void, Error> set_initial_phi(std::span<const double> phi);

    // The same setters taking lengths on trust, as the Python classes do. A step then uses what
    // it can: it reads the estimate's first min(length, l_u) components, and an update leaves
    // an estimate of that common length. Only an empty estimate, or an input history shorter
    // than l_u + 1, makes the step throw PreconditionError, changing nothing.
    // set_initial_phi_unchecked refuses an empty vector with PreconditionError, changing nothing.
    void set_state_unchecked(const PfdlSnapshot& snapshot);
    void set_phi_hat_unchecked(std::span<const double> phi);
    void set_initial_phi_unchecked(std::span<const double> phi);

private:
    struct Step {
        double u;
        double delta_y;
    };

    explicit PfdlController(const Config& config);
    Step step(double y, double yd);

    std::vector<double> u_hist_;
    double y_prev_ = 0.0;
    std::vector<double> delta_h_;
};

// Full form: an estimate of l_y + l_u components over the last output and input increments,
// with an optional step factor per component.
class OVIK_SISO_EXPORT FfdlController : public ControllerParameters<FfdlEstimator, FfdlControlLaw> {
public:
    // As PfdlController's, with the orders l_u >= 1 and any l_y.
    [[nodiscard]] static std::expected<FfdlController, Error> create(const Config& config);
    [[nodiscard]] static std::expected<FfdlController, Error> from_saved(const Config& config);

    // As PfdlController's.
    double update(double y, double yd);
    StepRecord update_logged(double y, double yd);
    // Returns the estimate and the histories to their initial values; parameters and
    // rho_vector stay.
    void reset() noexcept;

    // The state to save, the current estimate and the step factors (absent: the scalar rho).
    FfdlSnapshot state() const;
    const std::vector<double>& phi_hat() const noexcept { return estimator_.phi_hat(); }
    const std::optional<std::vector<double>>& rho_vector() const noexcept { return law_.rho_vector(); }

    // As PfdlController's; set_rho_vector installs one step factor per estimate component,
    // used by the control law instead of the scalar rho.
    [[nodiscard]] std::expected<void, Error> set_state(const FfdlSnapshot& snapshot);
    [[nodiscard]] std::expected<void, Error> set_phi_hat(std::span<const double> phi);
    [[nodiscard]] std::expected<void, Error> set_initial_phi(std::span<const double> phi);
    [[nodiscard]] std::expected<void, Error> set_rho_vector(std::span<const double> rho);

    // As PfdlController's, but the full form needs every component it reads: an estimate or
    // rho_vector shorter than l_y + l_u, or a history shorter than its order + 1, makes the
    // step throw PreconditionError, changing nothing; longer ones step.
    void set_state_unchecked(const FfdlSnapshot& snapshot);
    void set_phi_hat_unchecked(std::span<const double> phi);
    void set_initial_phi_unchecked(std::span<const double> phi);
    void set_rho_vector_unchecked(std::span<const double> rho);

private:
    struct Step {
        double u;
        double delta_y;
    };

    explicit FfdlController(const Config& config);
    Step step(double y, double yd);
    std::size_t estimate_length() const { return config_.l_y + config_.l_u; }

    std::vector<double> y_hist_;
    std::vector<double> u_hist_;
    std::vector<double> delta_h_;
};

}  // namespace ovik::siso
