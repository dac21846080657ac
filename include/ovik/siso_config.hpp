#pragma once
// The single-loop parameter record, its defaults, its fields and its validation.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "ovik/error.hpp"
#include "ovik/form.hpp"
#include "ovik/siso_export.hpp"

namespace ovik::siso {

/// Every parameter of a single-loop controller. A record starts from the defaults of a form
/// (default_config), which are the Python classes' defaults, or from the parameter file's
/// (ovik::default_parameters); there is no bare default, so that no controller silently gets
/// another form's orders.
struct Config {
    double eta = 1.0;             ///< estimator step size, 0 < eta <= 2
    double mu = 1.0;              ///< estimator weight on change, > 0
    double rho = 0.1;             ///< control law step size, 0 < rho <= 1
    double lambda = 0.02;         ///< control law weight on change, > 0
    double eps = 1e-5;            ///< reset threshold of the estimate, > 0
    std::uint64_t l_y = 0;        ///< output pseudo-order
    std::uint64_t l_u = 1;        ///< input pseudo-order
    double initial_phi = 0.5;     ///< initial (and reset) value of every estimate component
    double u0 = 0.0;              ///< input before the first step and after a reset
    std::optional<double> u_min;  ///< lower input bound, none when absent
    std::optional<double> u_max;  ///< upper input bound, none when absent

    /// Field by field.
    friend bool operator==(const Config&, const Config&) = default;

private:
    constexpr Config() = default;
    friend constexpr Config default_config(Form form);
};

/// The defaults of a controller of `form`: the Python class's constructor defaults, the form's
/// default orders included.
constexpr Config default_config(Form form) {
    Config config;
    const Orders orders = default_orders(form);
    config.l_y = orders.l_y;
    config.l_u = orders.l_u;
    return config;
}

/// One member of Config and the names it goes by outside C++.
struct ConfigField {
    std::string_view name;       ///< keyword of the Python constructors
    std::string_view file_key;   ///< key in the YAML parameter file
    std::string_view saved_key;  ///< key in a pickled state
    const char* shown_default;   ///< the member's default as Python signatures show it
    std::variant<double Config::*, std::uint64_t Config::*, std::optional<double> Config::*> member;  ///< the member itself
};

/// Every member of Config, in the Python constructors' parameter order. Adding a parameter to
/// the record means adding its row here: the constructors' keywords and signatures, their
/// conversion, repr, pickling and the parameter file all walk this table.
inline constexpr ConfigField kConfigFields[] = {
    {"eta", "eta", "eta", "1.0", &Config::eta},
    {"mu", "mu", "mu", "1.0", &Config::mu},
    {"rho", "rho", "rho", "0.1", &Config::rho},
    {"lambda_", "lambda_", "lambda", "0.02", &Config::lambda},
    {"eps", "eps", "eps", "1e-5", &Config::eps},
    {"l_y", "L_y", "l_y", "0", &Config::l_y},
    {"l_u", "L_u", "l_u", "1", &Config::l_u},
    {"initial_phi", "initial_phi", "initial_phi", "0.5", &Config::initial_phi},
    {"u0", "u0", "u0", "0.0", &Config::u0},
    {"u_min", "u_min", "u_min", "None", &Config::u_min},
    {"u_max", "u_max", "u_max", "None", &Config::u_max},
};

/// The parameter checks in their fixed order (eta, mu, rho, lambda, eps, then the bounds); the
/// first failing one decides. A NaN passes all. The orders are the controllers' concern.
[[nodiscard]] OVIK_SISO_EXPORT std::expected<void, Error> validate(const Config& config);

}  // namespace ovik::siso
