#pragma once
// The input bounds, applied by the control law of every single-loop form.
#include <optional>

namespace ovik::siso::detail {

// Lower bound first; a NaN u becomes the bound, a NaN bound leaves u unchanged.
double saturate(double u, std::optional<double> u_min, std::optional<double> u_max);

}  // namespace ovik::siso::detail
