/*
 * Range checks on a parameter record and the display text of their errors; the two meet in
 * ConfigError::Kind, whose numeric value picks the text.
 */
#include "core/siso/config.hpp"

namespace ovik::siso {

namespace {
// Display texts, indexed by ConfigError::Kind.
constexpr std::string_view kMessages[] = {
    "eta 必须满足 0 < eta <= 2",
    "mu 必须为正",
    "rho 必须满足 0 < rho <= 1",
    "lambda 必须为正",
    "eps 必须为正",
    "伪阶数不满足当前控制器格式要求",
    "u_min 不能大于 u_max",
    "YAML 错误: ",
};
}  // namespace

// The texts must stay in the order of Kind's enumerators: EpsNotPositive is 4 and so reads the
// fifth entry.
std::string ConfigError::message() const {
    std::string text(kMessages[static_cast<int>(kind_)]);
    if (kind_ == Kind::Yaml) text += yaml_text_;
    return text;
}

std::expected<void, ConfigError> validate(const Config& c) {
    // Rejecting comparisons only, so that a NaN passes every test.
    if (c.eta <= 0.0 || c.eta > 2.0) return std::unexpected(ConfigError::Kind::EtaOutOfRange);
    if (c.mu <= 0.0) return std::unexpected(ConfigError::Kind::MuNotPositive);
    if (c.rho <= 0.0 || c.rho > 1.0) return std::unexpected(ConfigError::Kind::RhoOutOfRange);
    if (c.lambda <= 0.0) return std::unexpected(ConfigError::Kind::LambdaNotPositive);
    if (c.eps <= 0.0) return std::unexpected(ConfigError::Kind::EpsNotPositive);
    // Compared only when both limits are set; equal limits pass and pin the input to one value.
    if (c.u_min && c.u_max && *c.u_min > *c.u_max) return std::unexpected(ConfigError::Kind::UMinAboveUMax);
    return {};
}

}  // namespace ovik::siso
