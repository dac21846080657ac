#include "core/gain_checks.hpp"
#include "ovik/siso_config.hpp"

namespace ovik::siso {

std::expected<void, Error> validate(const Config& c) {
    if (auto gains = check_gains(c.eta, c.mu, c.rho, c.lambda, c.eps); !gains) return gains;
    // A rejecting comparison, so that a NaN bound passes.
    if (c.u_min && c.u_max && *c.u_min > *c.u_max)
        return std::unexpected(
            Error(ErrorKind::UMinAboveUMax, named_value("u_min", *c.u_min) + ", " + named_value("u_max", *c.u_max)));
    return {};
}

}  // namespace ovik::siso
