#pragma once
// Not the API by name: the base through which the single-loop controllers of ovik/siso.hpp share
// their parameter getters and setters. It is parsed for the reference so that those members are
// listed with each controller.
#include <optional>

#include "ovik/siso_config.hpp"

/// Parts the public classes are built from; not to be named by programs.
namespace ovik::siso::detail {

/// A controller's record and the copies its estimator and law parts keep. A parameter change is
/// written into the record and into exactly the copies that read it. The scalar setters do not
/// validate: the caller owns the ranges that create checks.
template <class EstimatorPart, class LawPart>
class ControllerParameters {
public:
    /// The parameters as last set.
    const Config& config() const noexcept { return config_; }

    // Unvalidated writes, in effect from the next step.
    void set_eta(double eta) noexcept { config_.eta = eta; parameters_of(estimator_).eta = eta; }  ///< sets eta
    void set_mu(double mu) noexcept { config_.mu = mu; parameters_of(estimator_).mu = mu; }  ///< sets mu
    void set_eps(double eps) noexcept { config_.eps = eps; parameters_of(estimator_).eps = eps; }  ///< sets eps
    void set_rho(double rho) noexcept { config_.rho = rho; parameters_of(law_).rho = rho; }  ///< sets rho
    /// Sets lambda.
    void set_lambda(double lambda) noexcept { config_.lambda = lambda; parameters_of(law_).lambda = lambda; }
    /// Sets the lower input bound; none when absent.
    void set_u_min(std::optional<double> u_min) noexcept { config_.u_min = u_min; parameters_of(law_).u_min = u_min; }
    /// Sets the upper input bound; none when absent.
    void set_u_max(std::optional<double> u_max) noexcept { config_.u_max = u_max; parameters_of(law_).u_max = u_max; }
    /// The input before the first step; read only by reset.
    void set_u0(double u0) noexcept { config_.u0 = u0; }

protected:
    /// Every copy starts as `config`.
    explicit ControllerParameters(const Config& config) : config_(config), estimator_(config), law_(config) {}

    /// The record inside a part: the compact form's parts are bare records.
    static Config& parameters_of(Config& copy) { return copy; }
    /// \copydoc parameters_of(Config&)
    template <class Part>
    static Config& parameters_of(Part& part) { return part.config(); }

    Config config_;           ///< the record as last set
    EstimatorPart estimator_; ///< the estimator, with its copy of the record
    LawPart law_;             ///< the control law, with its copy of the record
};

}  // namespace ovik::siso::detail
