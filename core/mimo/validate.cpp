#include <iterator>

#include "core/error_context.hpp"
#include "core/gain_checks.hpp"
#include "ovik/mimo_config.hpp"

namespace ovik::mimo {

// The checks below judge these 12 fields; a field added to the table may need one.
static_assert(std::size(kConfigFields) == 12,
              "a field was added to kConfigFields: give validate() its range check if it has one, then count it here");

std::expected<void, Error> validate(const Config& c, Form form) {
    if (auto gains = check_gains(c.eta, c.mu, c.rho, c.lambda, c.eps); !gains) return gains;
    // Rejecting comparisons only, so that a NaN passes.
    if (c.m_upper <= 0.0) return std::unexpected(Error(ErrorKind::MUpperNotPositive, named_value("m_upper", c.m_upper)));
    if (c.m_lower <= 0.0) return std::unexpected(Error(ErrorKind::MLowerNotPositive, named_value("m_lower", c.m_lower)));
    if (c.m_lower > c.m_upper)
        return std::unexpected(Error(ErrorKind::MLowerAboveMUpper,
                                     named_value("m_lower", c.m_lower) + ", " + named_value("m_upper", c.m_upper)));
    if (!orders_accepted(form, {c.l_y, c.l_u}))
        return std::unexpected(Error(ErrorKind::OrderMismatch, order_context(form, {c.l_y, c.l_u})));
    return {};
}

}  // namespace ovik::mimo
