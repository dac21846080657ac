/*
 * Checks a multi-loop configuration against the ranges of its gains and bounds and the order rule
 * of the chosen form, and supplies the display text for the error that results.
 */
#include "core/mimo/config.hpp"

namespace ovik::mimo {

namespace {

// Display texts, indexed by MimoConfigError.
constexpr std::string_view kMessages[] = {
    "eta 必须满足 0 < eta <= 2",
    "mu 必须为正",
    "rho 必须满足 0 < rho <= 1",
    "lambda 必须为正",
    "eps 必须为正",
    "伪阶数不满足当前控制器格式要求",
    "m_upper 必须为正",
    "m_lower 必须为正",
    "m_lower 不能大于 m_upper",
};

bool orders_accepted(std::size_t l_y, std::size_t l_u, MimoForm form) {
    // All forms refuse l_u = 0. The pair l_y = 1, l_u = 2 suits Ffdl alone, while l_y = 0, l_u = 1
    // suits all three.
    switch (form) {
        case MimoForm::Cfdl: return l_y == 0 && l_u == 1;
        case MimoForm::Pfdl: return l_y == 0 && l_u >= 1;
        case MimoForm::Ffdl: return l_u >= 1;
    }
    // Reached only by a value cast from outside the enumeration, which no orders satisfy.
    return false;
}

}  // namespace

std::string_view message(MimoConfigError error) {
    // The index is not checked, so the argument has to be a real enumerator and the texts have to
    // keep the enumeration's order.
    return kMessages[static_cast<std::size_t>(error)];
}

// The first failing test decides: eta = 3 together with l_u = 0 reports EtaOutOfRange.
std::expected<void, MimoConfigError> validate(const MimoConfig& c, MimoForm form) {
    // Rejecting comparisons only, so that a NaN passes every test.
    if (c.eta <= 0.0 || c.eta > 2.0) return std::unexpected(MimoConfigError::EtaOutOfRange);
    if (c.mu <= 0.0) return std::unexpected(MimoConfigError::MuNotPositive);
    if (c.rho <= 0.0 || c.rho > 1.0) return std::unexpected(MimoConfigError::RhoOutOfRange);
    if (c.lambda <= 0.0) return std::unexpected(MimoConfigError::LambdaNotPositive);
    if (c.eps <= 0.0) return std::unexpected(MimoConfigError::EpsNotPositive);
    if (c.m_upper <= 0.0) return std::unexpected(MimoConfigError::MUpperNotPositive);
    if (c.m_lower <= 0.0) return std::unexpected(MimoConfigError::MLowerNotPositive);
    // Equal bounds are accepted.
    if (c.m_lower > c.m_upper) return std::unexpected(MimoConfigError::MLowerAboveMUpper);
    if (!orders_accepted(c.l_y, c.l_u, form)) return std::unexpected(MimoConfigError::OrderMismatch);
    return {};
}

}  // namespace ovik::mimo
