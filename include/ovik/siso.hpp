#pragma once
// The single-loop controllers: each step forms the increments, lets the estimator correct the
// pseudo-gradient, asks the control law for the next input and shifts the histories.
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ovik/detail/siso_control_law.hpp"
#include "ovik/detail/siso_estimator.hpp"
#include "ovik/detail/siso_parameters.hpp"
#include "ovik/error.hpp"
#include "ovik/form.hpp"
#include "ovik/siso_config.hpp"

/// The single-loop controllers (one output, one input) of the three forms, their parameter record
/// and their saved states.
namespace ovik::siso {

/// One step as update_logged reports it, the same for every form; the compact form's delta_h and
/// phi have one component each.
struct StepRecord {
    double u;                     ///< the new input u(k)
    double delta_y;               ///< the output increment y(k) - y(k-1)
    std::vector<double> delta_h;  ///< the increments the estimate weighs: outputs (full form) then inputs, newest first
    double e;                     ///< the tracking error yd - y
    std::vector<double> phi;      ///< the estimate after the step
};

// A snapshot and the record (config()) together are everything a controller carries: the
// controller that from_saved makes of them continues exactly as the saved one would have, across
// resets too.

/// The state a CFDL controller carries from step to step.
struct CfdlSnapshot {
    double y_prev;    ///< the output of the last step
    double u_prev;    ///< the input of the last step
    double u_prev2;   ///< the input of the step before
    double phi_hat;   ///< the estimate
    double phi_init;  ///< the estimate's reset value
};

/// The state a PFDL controller carries.
struct PfdlSnapshot {
    double y_prev;                 ///< the output of the last step
    std::vector<double> u_hist;    ///< the last l_u + 1 inputs, newest first
    std::vector<double> phi_hat;   ///< the estimate, l_u values
    std::vector<double> phi_init;  ///< the estimate's reset value, l_u values
};

/// The state an FFDL controller carries.
struct FfdlSnapshot {
    std::vector<double> y_hist;                     ///< the last l_y + 1 outputs, newest first
    std::vector<double> u_hist;                     ///< the last l_u + 1 inputs, newest first
    std::vector<double> phi_hat;                    ///< the estimate, l_y + l_u values
    std::optional<std::vector<double>> rho_vector;  ///< the step factors (l_y + l_u), absent for the scalar rho
    std::vector<double> phi_init;                   ///< the estimate's reset value, l_y + l_u values
};

/// The orders rule of `form` (orders_accepted) and history lengths that can be counted: what
/// create checks after validate, and what from_saved checks first. OrderMismatch otherwise.
[[nodiscard]] OVIK_SISO_EXPORT std::expected<void, Error> check_orders(Form form, const Config& config);

/// Compact form: one scalar pseudo-gradient estimate.
class CfdlController : public detail::ControllerParameters<Config, Config> {
public:
    /// Validates the parameters, then the orders (l_y == 0 and l_u == 1).
    [[nodiscard]] OVIK_SISO_EXPORT static std::expected<CfdlController, Error> create(const Config& config);
    /// A controller resumed from a saved record (config()) and state (state()), taken as they
    /// are: the compact form reads neither order, and the parameters may have left create's
    /// ranges through the setters. Never refused; the result has the other forms' shape.
    [[nodiscard]] OVIK_SISO_EXPORT static std::expected<CfdlController, Error> from_saved(const Config& config,
                                                                         const CfdlSnapshot& snapshot);

    /// One step from the measured output y and the desired output yd; returns the new input.
    OVIK_SISO_EXPORT double update(double y, double yd) noexcept;
    /// The same step with its increments, error and estimate (one-component delta_h and phi).
    OVIK_SISO_EXPORT StepRecord update_logged(double y, double yd);
    /// Returns the estimate and the histories to their initial values; parameters stay.
    OVIK_SISO_EXPORT void reset() noexcept;

    /// The state to save, with config(), for from_saved.
    CfdlSnapshot state() const noexcept { return {y_prev_, u_prev_, u_prev2_, phi_hat_, phi_init_}; }
    /// The estimate.
    double phi_hat() const noexcept { return phi_hat_; }
    /// The estimate's reset value.
    double phi_init() const noexcept { return phi_init_; }
    /// The output of the last step.
    double y_prev() const noexcept { return y_prev_; }
    /// The input of the last step.
    double u_prev() const noexcept { return u_prev_; }
    /// The input of the step before.
    double u_prev2() const noexcept { return u_prev2_; }

    /// The estimate and its reset value both become phi.
    OVIK_SISO_EXPORT void set_phi_hat(double phi);
    /// The reset value and the record change; the estimate follows at the next reset.
    OVIK_SISO_EXPORT void set_initial_phi(double phi);

private:
    struct Step;  // what one step formed, defined beside it

    explicit CfdlController(const Config& config);
    Step step(double y, double yd) noexcept;

    // estimator_ and law_ are the estimator's and the law's copies of the record.
    double phi_hat_;
    double phi_init_;
    double y_prev_ = 0.0;
    double u_prev_;
    double u_prev2_;
};

/// Partial form: an estimate of l_u components over the last l_u input increments.
class PfdlController : public detail::ControllerParameters<detail::PfdlEstimator, detail::PfdlControlLaw> {
public:
    /// Validates the parameters, then the orders (l_y == 0 and l_u >= 1).
    [[nodiscard]] OVIK_SISO_EXPORT static std::expected<PfdlController, Error> create(const Config& config);
    /// A controller resumed from a saved record (config()) and state (state()). The orders are
    /// checked as create does (OrderMismatch), then every length of the snapshot (SizeMismatch),
    /// before anything is allocated; the parameters are taken as saved, since the setters may
    /// have moved them outside create's ranges.
    [[nodiscard]] OVIK_SISO_EXPORT static std::expected<PfdlController, Error> from_saved(const Config& config,
                                                                         const PfdlSnapshot& snapshot);
    /// from_saved checking only the orders and the history lengths, which size the controller;
    /// the estimate and its reset value are taken at any length, as set_state_unchecked takes them.
    [[nodiscard]] OVIK_SISO_EXPORT static std::expected<PfdlController, Error> from_saved_unchecked(const Config& config,
                                                                                   const PfdlSnapshot& snapshot);

    /// One step from the measured output y and the desired output yd; returns the new input.
    OVIK_SISO_EXPORT double update(double y, double yd);
    /// The same step with its increments, error and estimate.
    OVIK_SISO_EXPORT StepRecord update_logged(double y, double yd);
    /// Returns the estimate and the histories to their initial values; parameters stay.
    OVIK_SISO_EXPORT void reset() noexcept;

    /// The state to save, with config(), for from_saved (or to install again with set_state).
    OVIK_SISO_EXPORT PfdlSnapshot state() const;
    /// The current estimate.
    const std::vector<double>& phi_hat() const noexcept { return estimator_.phi_hat(); }

    // The checked setters refuse vectors whose lengths differ from the orders' with SizeMismatch
    // and then change nothing.

    /// Installs a saved state (u_hist of l_u + 1 values, phi_hat and phi_init of l_u).
    [[nodiscard]] OVIK_SISO_EXPORT std::expected<void, Error> set_state(const PfdlSnapshot& snapshot);
    /// The estimate and its reset value both become phi (l_u values).
    [[nodiscard]] OVIK_SISO_EXPORT std::expected<void, Error> set_phi_hat(std::span<const double> phi);
    /// Only the reset value (l_u values) and the record's initial_phi, its first component,
    /// change; the estimate follows at the next reset.
    [[nodiscard]] OVIK_SISO_EXPORT std::expected<void, Error> set_initial_phi(std::span<const double> phi);

    // The same setters taking lengths on trust, as the Python classes use them. A step then uses
    // what it can: it reads the estimate's first min(length, l_u) components, and an update
    // leaves an estimate of that common length. Only an empty estimate, or an input history
    // shorter than l_u + 1, makes the step throw PreconditionError, changing nothing.

    /// set_state without the length checks.
    OVIK_SISO_EXPORT void set_state_unchecked(const PfdlSnapshot& snapshot);
    /// set_phi_hat without the length check.
    OVIK_SISO_EXPORT void set_phi_hat_unchecked(std::span<const double> phi);
    /// set_initial_phi without the length check; an empty phi throws PreconditionError,
    /// changing nothing.
    OVIK_SISO_EXPORT void set_initial_phi_unchecked(std::span<const double> phi);

private:
    struct Step;  // what one step formed, defined beside it

    explicit PfdlController(const Config& config);
    Step step(double y, double yd);

    std::vector<double> u_hist_;
    double y_prev_ = 0.0;
    std::vector<double> delta_h_;
};

/// Full form: an estimate of l_y + l_u components over the last output and input increments,
/// with an optional step factor per component.
class FfdlController : public detail::ControllerParameters<detail::FfdlEstimator, detail::FfdlControlLaw> {
public:
    /// As PfdlController's, with the orders l_u >= 1 and any l_y.
    [[nodiscard]] OVIK_SISO_EXPORT static std::expected<FfdlController, Error> create(const Config& config);
    /// As PfdlController's; a present rho_vector must have l_y + l_u values too.
    [[nodiscard]] OVIK_SISO_EXPORT static std::expected<FfdlController, Error> from_saved(const Config& config,
                                                                         const FfdlSnapshot& snapshot);
    /// As PfdlController's; rho_vector is taken at any length too.
    [[nodiscard]] OVIK_SISO_EXPORT static std::expected<FfdlController, Error> from_saved_unchecked(const Config& config,
                                                                                   const FfdlSnapshot& snapshot);

    /// One step from the measured output y and the desired output yd; returns the new input.
    OVIK_SISO_EXPORT double update(double y, double yd);
    /// The same step with its increments, error and estimate.
    OVIK_SISO_EXPORT StepRecord update_logged(double y, double yd);
    /// Returns the estimate and the histories to their initial values; parameters and
    /// rho_vector stay.
    OVIK_SISO_EXPORT void reset() noexcept;

    /// The state to save, with config(), for from_saved (or to install again with set_state).
    OVIK_SISO_EXPORT FfdlSnapshot state() const;
    /// The current estimate.
    const std::vector<double>& phi_hat() const noexcept { return estimator_.phi_hat(); }
    /// The step factors, one per estimate component; absent: the scalar rho.
    const std::optional<std::vector<double>>& rho_vector() const noexcept { return law_.rho_vector(); }

    // The checked setters refuse vectors whose lengths differ from the orders' with SizeMismatch
    // and then change nothing.

    /// Installs a saved state (histories of order + 1 values, phi_hat, phi_init and rho_vector
    /// of l_y + l_u).
    [[nodiscard]] OVIK_SISO_EXPORT std::expected<void, Error> set_state(const FfdlSnapshot& snapshot);
    /// The estimate and its reset value both become phi (l_y + l_u values).
    [[nodiscard]] OVIK_SISO_EXPORT std::expected<void, Error> set_phi_hat(std::span<const double> phi);
    /// Only the reset value (l_y + l_u values) and the record's initial_phi, its first
    /// component, change; the estimate follows at the next reset.
    [[nodiscard]] OVIK_SISO_EXPORT std::expected<void, Error> set_initial_phi(std::span<const double> phi);
    /// One step factor per estimate component (l_y + l_u), used by the control law instead of
    /// the scalar rho.
    [[nodiscard]] OVIK_SISO_EXPORT std::expected<void, Error> set_rho_vector(std::span<const double> rho);

    // The same setters taking lengths on trust, as the Python classes use them. The full form
    // needs every component it reads: an estimate or rho_vector shorter than l_y + l_u, or a
    // history shorter than its order + 1, makes the step throw PreconditionError, changing
    // nothing; longer ones step.

    /// set_state without the length checks.
    OVIK_SISO_EXPORT void set_state_unchecked(const FfdlSnapshot& snapshot);
    /// set_phi_hat without the length check.
    OVIK_SISO_EXPORT void set_phi_hat_unchecked(std::span<const double> phi);
    /// set_initial_phi without the length check; an empty phi throws PreconditionError,
    /// changing nothing.
    OVIK_SISO_EXPORT void set_initial_phi_unchecked(std::span<const double> phi);
    /// set_rho_vector without the length check.
    OVIK_SISO_EXPORT void set_rho_vector_unchecked(std::span<const double> rho);

private:
    struct Step;  // what one step formed, defined beside it

    explicit FfdlController(const Config& config);
    Step step(double y, double yd);
    std::size_t estimate_length() const { return config_.l_y + config_.l_u; }

    std::vector<double> y_hist_;
    std::vector<double> u_hist_;
    std::vector<double> delta_h_;
};

}  // namespace ovik::siso
