#pragma once
// Tuning rules: PFDL pseudo-gradient initial values from classical PID data, FFDL step
// factors from Ziegler–Nichols data, and the applying of tuning results to live controllers.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ovik/error.hpp"
#include "ovik/siso.hpp"
#include "ovik/siso_export.hpp"

namespace ovik {

/// The computed values, or UnsupportedTuningOrder / InvalidTuningParameter.
using TuningResult = std::expected<std::vector<double>, Error>;

/// PFDL pseudo-gradient initial values of `order` components (1 to 3) for sample time ts.
/// Format A: PID gain, integral time, derivative time.
[[nodiscard]] OVIK_SISO_EXPORT TuningResult pid_to_pfdl(double kp, double ti, double td, double ts, std::uint64_t order);
/// Format B: Ziegler–Nichols response curve (process gain, time constant, dead time).
[[nodiscard]] OVIK_SISO_EXPORT TuningResult zn_response_to_pfdl(double k, double tau, double time_delay, double ts, std::uint64_t order);
/// Format C: critical proportional gain and critical period.
[[nodiscard]] OVIK_SISO_EXPORT TuningResult critical_proportional_to_pfdl(double ku, double tu, double ts, std::uint64_t order);

/// FFDL step factors (one per estimate component) from the controller's orders, lambda and
/// current estimate, and Ziegler–Nichols response-curve data (process gain, time constant, dead
/// time) for sample time ts; only l_u == 1 with l_y == 1 (PI) or l_y == 2 (PID) is supported.
[[nodiscard]] OVIK_SISO_EXPORT TuningResult ffdl_zn_tuning(const siso::FfdlController& controller, double k, double tau, double time_delay,
                            double ts);
/// The same from the critical proportional gain ku and the critical period tu.
[[nodiscard]] OVIK_SISO_EXPORT TuningResult ffdl_critical_tuning(const siso::FfdlController& controller, double ku, double tu, double ts);

/// Installs ffdl_zn_tuning's factors as the controller's rho_vector; on failure nothing changes.
[[nodiscard]] OVIK_SISO_EXPORT std::expected<void, Error> apply_ffdl_zn_tuning(siso::FfdlController& controller, double k, double tau,
                                                      double time_delay, double ts);
/// Installs ffdl_critical_tuning's factors as the controller's rho_vector; on failure nothing
/// changes.
[[nodiscard]] OVIK_SISO_EXPORT std::expected<void, Error> apply_ffdl_critical_tuning(siso::FfdlController& controller, double ku,
                                                            double tu, double ts);

/// psi (exactly l_u values) becomes both the estimate and the reset vector.
[[nodiscard]] OVIK_SISO_EXPORT std::expected<void, Error> apply_pfdl_initial_guess(siso::PfdlController& controller,
                                                          std::span<const double> psi);

}  // namespace ovik
