#pragma once
// The multi-loop parameter record, its defaults and its validation, shared by the three forms.
#include <cstddef>
#include <expected>
#include <string_view>
#include <variant>

#include "ovik/error.hpp"
#include "ovik/form.hpp"
#include "ovik/mimo_export.hpp"

namespace ovik::mimo {

/// Every parameter of a multi-loop controller of dim loops. A record starts from
/// default_config(dim, form), the Python classes' defaults; there is no bare default.
struct Config {
    std::size_t dim = 0;       ///< number of loops: outputs and inputs
    double eta = 1.0;          ///< estimator step size, 0 < eta <= 2
    double mu = 1.0;           ///< estimator weight on change, > 0
    double rho = 0.5;          ///< control law step size, 0 < rho <= 1
    double lambda = 0.02;      ///< control law weight on change, > 0
    double eps = 1e-5;         ///< reset threshold, > 0
    std::size_t l_y = 0;       ///< output pseudo-order
    std::size_t l_u = 1;       ///< input pseudo-order
    double initial_phi = 0.5;  ///< the reset matrix is initial_phi times identity
    double u0 = 0.0;           ///< every input before the first step and after a reset
    double m_upper = 1e6;      ///< a layer whose Frobenius norm leaves [m_lower, m_upper] is reset
    double m_lower = 1e-6;     ///< \copydoc m_upper

    /// Field by field.
    friend bool operator==(const Config&, const Config&) = default;

private:
    constexpr Config() = default;
    friend constexpr Config default_config(std::size_t dim, Form form);
};

/// The defaults of a controller of `form` over dim loops, the form's default orders included.
constexpr Config default_config(std::size_t dim, Form form) {
    const Orders orders = default_orders(form);
    Config config;
    config.dim = dim;
    config.l_y = orders.l_y;
    config.l_u = orders.l_u;
    return config;
}

/// One member of Config and the names it goes by in Python.
struct ConfigField {
    std::string_view name;      ///< keyword of the Python constructors
    const char* shown_default;  ///< the default Python signatures show (nullptr: required)
    std::variant<double Config::*, std::size_t Config::*> member;  ///< the member itself
};

/// Every member of Config, in the Python constructors' parameter order. Adding a parameter to
/// the record means adding its row here (and its default to default_config): the constructors'
/// keywords, signatures and conversion walk this table.
inline constexpr ConfigField kConfigFields[] = {
    {"dim", nullptr, &Config::dim},
    {"eta", "1.0", &Config::eta},
    {"mu", "1.0", &Config::mu},
    {"rho", "0.5", &Config::rho},
    {"lambda_", "0.02", &Config::lambda},
    {"eps", "1e-5", &Config::eps},
    {"l_y", "0", &Config::l_y},
    {"l_u", "1", &Config::l_u},
    {"initial_phi", "0.5", &Config::initial_phi},
    {"u0", "0.0", &Config::u0},
    {"m_upper", "1e6", &Config::m_upper},
    {"m_lower", "1e-6", &Config::m_lower},
};

/// The parameter checks in their fixed order (eta, mu, rho, lambda, eps, the norm band, then
/// the orders of `form`); the first failing one decides. A NaN passes every check.
[[nodiscard]] OVIK_MIMO_EXPORT std::expected<void, Error> validate(const Config& config, Form form);

}  // namespace ovik::mimo
