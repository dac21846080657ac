#include "ovik/detail/siso_control_law.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/precondition.hpp"
#include "core/siso/saturate.hpp"

namespace ovik::siso::detail {

double saturate(double u, std::optional<double> u_min, std::optional<double> u_max) {
    if (u_min && (std::isnan(u) || u < *u_min)) u = *u_min;
    if (u_max && (std::isnan(u) || u > *u_max)) u = *u_max;
    return u;
}

// The single letters below (L, S; in the full form k, Y, U, r, a) are the names the laws' formulas
// use, so that each line can be checked against its formula.
double PfdlControlLaw::compute(std::span<const double> phi, std::span<const double> u_hist, double y,
                               double yd) const {
    const std::size_t L = config_.l_u;
    require(!phi.empty(), "PFDL control law: pseudo-gradient estimate is empty");
    require(!u_hist.empty(), "PFDL control law: input history is empty");
    require(L < 2 || u_hist.size() >= L, "PFDL control law: input history shorter than l_u");

    // The estimate may be shorter than l_u after a manual replacement: use the common length.
    double S = 0.0;
    if (L >= 2) {
        const std::size_t terms = std::min(L - 1, phi.size() - 1);
        for (std::size_t i = 0; i < terms; ++i) {
            const double d_i = u_hist[i] - u_hist[i + 1];
            S += phi[i + 1] * d_i;
        }
    }
    const double phi1 = phi[0];
    const double u = (((yd - y) - S) * (config_.rho * phi1)) / (phi1 * phi1 + config_.lambda) + u_hist[0];
    return saturate(u, config_.u_min, config_.u_max);
}

namespace {
// True when v reaches index l_y and, for l_u >= 2, the l_u - 1 older input coefficients after it.
bool covers_ffdl_indices(std::span<const double> v, std::size_t l_y, std::size_t l_u) {
    const std::size_t older_inputs = l_u >= 2 ? l_u - 1 : 0;
    return v.size() > l_y && v.size() - l_y - 1 >= older_inputs;
}
}  // namespace

double FfdlControlLaw::compute(std::span<const double> phi, std::span<const double> y_hist,
                               std::span<const double> u_hist, double y, double yd) const {
    const std::size_t k = config_.l_y;
    const std::size_t L = config_.l_u;
    require(covers_ffdl_indices(phi, k, L), "FFDL control law: pseudo-gradient estimate shorter than l_y + l_u");
    require(!rho_vector_ || covers_ffdl_indices(*rho_vector_, k, L),
            "FFDL control law: rho_vector shorter than l_y + l_u");
    require(y_hist.size() >= k, "FFDL control law: output history shorter than l_y");
    require(!u_hist.empty(), "FFDL control law: input history is empty");
    require(L < 2 || u_hist.size() >= L, "FFDL control law: input history shorter than l_u");

    const double* rv = rho_vector_ ? rho_vector_->data() : nullptr;
    const double r = rv ? rv[k] : config_.rho;
    const double a = phi[k];

    double Y = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        const double e_i = i == 0 ? y - y_hist[0] : y_hist[i - 1] - y_hist[i];
        const double w_i = rv ? phi[i] * rv[i] : phi[i];
        Y += w_i * e_i;
    }
    double U = 0.0;
    for (std::size_t j = 0; j + 1 < L; ++j) {
        const double d_j = u_hist[j] - u_hist[j + 1];
        const double v_j = rv ? phi[k + 1 + j] * rv[k + 1 + j] : phi[k + 1 + j];
        U += v_j * d_j;
    }
    const double u = ((((yd - y) - Y) - U) * (r * a)) / (config_.lambda + a * a) + u_hist[0];
    return saturate(u, config_.u_min, config_.u_max);
}

}  // namespace ovik::siso::detail
