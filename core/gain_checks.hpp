#pragma once
// The parameter checks every controller runs first, single-loop and multi-loop alike.
#include <expected>

#include "core/error_context.hpp"
#include "ovik/error.hpp"

namespace ovik {

// eta, mu, rho, lambda and eps in this order; the first failing check decides. Only rejecting
// comparisons are used, so that a NaN passes every check.
inline std::expected<void, Error> check_gains(double eta, double mu, double rho, double lambda, double eps) {
    if (eta <= 0.0 || eta > 2.0) return std::unexpected(Error(ErrorKind::EtaOutOfRange, named_value("eta", eta)));
    if (mu <= 0.0) return std::unexpected(Error(ErrorKind::MuNotPositive, named_value("mu", mu)));
    if (rho <= 0.0 || rho > 1.0) return std::unexpected(Error(ErrorKind::RhoOutOfRange, named_value("rho", rho)));
    if (lambda <= 0.0) return std::unexpected(Error(ErrorKind::LambdaNotPositive, named_value("lambda", lambda)));
    if (eps <= 0.0) return std::unexpected(Error(ErrorKind::EpsNotPositive, named_value("eps", eps)));
    return {};
}

}  // namespace ovik
