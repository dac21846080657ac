#include <iterator>

#include "core/gain_checks.hpp"
#include "ovik/siso_config.hpp"

namespace ovik::siso {

// The checks below judge these 11 fields; a field added to the table may need one.
static_assert(std::size(kConfigFields) == 11,
              "a field was added to kConfigFields: give validate() its range check if it has one, then count it here");

std::expected<void, Error> validate(const Config& c) {
    if (auto gains = check_gains(c.eta, c.mu, c.rho, c.lambda, c.eps); !gains) return gains;
    // A rejecting comparison, so that a NaN bound passes.
    if (c.u_min && c.u_max && *c.u_min > *c.u_max)
        return std::unexpected(
            Error(ErrorKind::UMinAboveUMax, named_value("u_min", *c.u_min) + ", " + named_value("u_max", *c.u_max)));
    return {};
}

}  // namespace ovik::siso
