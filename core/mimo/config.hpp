#pragma once
// The multi-loop parameter record and its validation, shared by the three forms.
#include <cstddef>
#include <expected>
#include <string_view>

namespace ovik::mimo {

// A plain record without defaults: the Python classes supply them.
struct MimoConfig {
    std::size_t dim;
    double eta;
    double mu;
    double rho;
    double lambda;
    double eps;
    std::size_t l_y;
    std::size_t l_u;
    double initial_phi;
    double u0;
    double m_upper;
    double m_lower;
};

enum class MimoConfigError {
    EtaOutOfRange,
    MuNotPositive,
    RhoOutOfRange,
    LambdaNotPositive,
    EpsNotPositive,
    OrderMismatch,
    MUpperNotPositive,
    MLowerNotPositive,
    MLowerAboveMUpper,
};

// The fixed display text of an error kind.
std::string_view message(MimoConfigError error);

// Each form accepts its own pairs of pseudo-orders.
enum class MimoForm { Cfdl, Pfdl, Ffdl };

// Runs the checks in their fixed order (pseudo-orders last); the first failing one decides.
// A NaN passes every check.
std::expected<void, MimoConfigError> validate(const MimoConfig& config, MimoForm form);

}  // namespace ovik::mimo
