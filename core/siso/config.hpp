#pragma once
// The single-loop parameter record, its defaults and its validation.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ovik::siso {

struct Config {
    double eta = 1.0;
    double mu = 1.0;
    double rho = 0.1;
    double lambda = 0.02;
    double eps = 1e-5;
    std::uint64_t l_y = 0;
    std::uint64_t l_u = 1;
    double initial_phi = 0.5;
    double u0 = 0.0;
    std::optional<double> u_min;
    std::optional<double> u_max;

    static Config default_config() { return Config{}; }
};

class ConfigError {
public:
    enum class Kind {
        EtaOutOfRange,
        MuNotPositive,
        RhoOutOfRange,
        LambdaNotPositive,
        EpsNotPositive,
        OrderMismatch,
        UMinAboveUMax,
        Yaml,
    };

    ConfigError(Kind kind) : kind_(kind) {}  // NOLINT: an error kind converts implicitly
    static ConfigError yaml(std::string text) { return ConfigError(Kind::Yaml, std::move(text)); }

    Kind kind() const { return kind_; }
    // The fixed display text; for Yaml, "YAML 错误: " followed by the carried text.
    std::string message() const;
    friend bool operator==(const ConfigError&, const ConfigError&) = default;

private:
    ConfigError(Kind kind, std::string text) : kind_(kind), yaml_text_(std::move(text)) {}
    Kind kind_;
    std::string yaml_text_;
};

// Runs the six checks in their fixed order; the first failing one decides. A NaN passes all.
std::expected<void, ConfigError> validate(const Config& config);

// The default record when `read` is false; otherwise the validated record of the YAML file at
// `path` ("config.yaml" when absent), missing keys keeping their defaults.
std::expected<Config, ConfigError> from_yaml_optional(bool read, std::optional<std::string_view> path);

}  // namespace ovik::siso
