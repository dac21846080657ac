#pragma once
// The parameter checks every controller runs first, single-loop and multi-loop alike.
#include <expected>

#include "ovik/error.hpp"

namespace ovik {

// eta, mu, rho, lambda and eps in this order; the first failing check decides. Only rejecting
// comparisons are used, so that a NaN passes every check.
inline std::expected<void, Error> check_gains(double eta, double mu, double rho, double lambda, double eps) {
    if (eta <= 0.0 || eta > 2.0) return std::unexpected(ErrorKind::EtaOutOfRange);
    if (mu <= 0.0) return std::unexpected(ErrorKind::MuNotPositive);
    if (rho <= 0.0 || rho > 1.0) return std::unexpected(ErrorKind::RhoOutOfRange);
    if (lambda <= 0.0) return std::unexpected(ErrorKind::LambdaNotPositive);
    if (eps <= 0.0) return std::unexpected(ErrorKind::EpsNotPositive);
    return {};
}

}  // namespace ovik
