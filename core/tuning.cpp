/*
 * Computes start values for the controllers from PID settings or from figures measured on the
 * plant. The PFDL rules reduce their figures to PID settings and pass them to pid_to_pfdl, whose
 * result needs no controller. The FFDL rules also read the controller's present estimate and
 * lambda, so their step factors fit that moment and are not recomputed when either changes later.
 * The apply functions install a result only after it has been computed without error.
 */
#include "ovik/tuning.hpp"

#include <initializer_list>

namespace ovik {

namespace {
bool order_supported(std::uint64_t order) { return order >= 1 && order <= 3; }

// What both FFDL rules read from the controller once its orders, the scalars and the estimate
// have passed their checks.
struct FfdlTuningInputs {
    std::uint64_t l_y;
    // A view of the controller's own estimate, so it has to be read before the controller changes.
    std::span<const double> phi;
    double h;                // coefficient of the newest input increment
    double law_denominator;  // h·h + lambda, which the rules call X
};

std::expected<FfdlTuningInputs, Error> ffdl_tuning_inputs(const siso::FfdlController& controller,
                                                                std::initializer_list<double> scalars) {
    const siso::Config& config = controller.config();
    // One input increment and one or two output increments are the shapes the rules have formulas
    // for, giving two or three factors.
    if (config.l_u != 1 || (config.l_y != 1 && config.l_y != 2))
        return std::unexpected(ErrorKind::UnsupportedTuningOrder);
    for (const double x : scalars)
        if (x <= 0.0) return std::unexpected(ErrorKind::InvalidTuningParameter);
    const std::vector<double>& phi = controller.phi_hat();
    // The estimate's length can differ from the orders after a setter call, so it is checked
    // before phi[config.l_y] is read.
    if (phi.size() != config.l_y + 1) return std::unexpected(ErrorKind::InvalidTuningParameter);
    // Each component ends up in a denominator of the rules, so a single zero refuses the tuning.
    for (const double component : phi)
        if (component == 0.0) return std::unexpected(ErrorKind::InvalidTuningParameter);
    const double h = phi[config.l_y];
    return FfdlTuningInputs{config.l_y, phi, h, h * h + config.lambda};
}

std::expected<void, Error> apply_factors(siso::FfdlController& controller, const TuningResult& rho) {
    // A failed rule passes its error on and leaves the factors already in the controller as they
    // were.
    if (!rho) return std::unexpected(rho.error());
    return controller.set_rho_vector(*rho);
}
}  // namespace

TuningResult pid_to_pfdl(double kp, double ti, double td, double ts, std::uint64_t order) {
    if (!order_supported(order)) return std::unexpected(ErrorKind::UnsupportedTuningOrder);
    // These ranges hold for order 1 too, although its result uses kp alone. td may be zero, and kp
    // may have either sign.
    if (ti <= 0.0 || td < 0.0 || ts <= 0.0) return std::unexpected(ErrorKind::InvalidTuningParameter);
    const double n = -kp;
    if (order == 1) return std::vector<double>{n};
    if (order == 2) return std::vector<double>{(n * ts) / ti, (kp * (td + ts)) / ts};
    // With kp 2, ti 4, td 1 and ts 0.5 this gives -0.25, 6 and -4. Order 2 gives the first two of
    // these, order 1 just -2.
    return std::vector<double>{(n * ts) / ti, (kp * (td + ts)) / ts, (n * td) / ts};
}

TuningResult zn_response_to_pfdl(double k, double tau, double time_delay, double ts, std::uint64_t order) {
    if (!order_supported(order)) return std::unexpected(ErrorKind::UnsupportedTuningOrder);
    if (k <= 0.0 || tau <= 0.0 || time_delay <= 0.0 || ts <= 0.0)
        return std::unexpected(ErrorKind::InvalidTuningParameter);
    // For k 2, tau 4 and time_delay 1 the divisor is 0.5, so kp is 2.4, ti is 2 and td is 0.5.
    const double kp = 1.2 / ((k * time_delay) / tau);
    const double ti = time_delay + time_delay;
    const double td = time_delay * 0.5;
    return pid_to_pfdl(kp, ti, td, ts, order);
}

TuningResult critical_proportional_to_pfdl(double ku, double tu, double ts, std::uint64_t order) {
    if (!order_supported(order)) return std::unexpected(ErrorKind::UnsupportedTuningOrder);
    if (ku <= 0.0 || tu <= 0.0 || ts <= 0.0) return std::unexpected(ErrorKind::InvalidTuningParameter);
    // ku 10 and tu 8 become kp 6, ti 4 and td 1.
    const double kp = ku * 0.6;
    const double ti = 0.5 * tu;
    const double td = tu * 0.125;
    return pid_to_pfdl(kp, ti, td, ts, order);
}

TuningResult ffdl_zn_tuning(const siso::FfdlController& controller, double k, double tau, double time_delay,
                            double ts) {
    const auto inputs = ffdl_tuning_inputs(controller, {k, tau, time_delay, ts});
    if (!inputs) return std::unexpected(inputs.error());
    const auto [l_y, phi, h, X] = *inputs;
    const double g = (k * time_delay) / tau;
    // With phi {0.5, 2}, lambda 1, k 2, tau 4, time_delay 1 and ts 0.5, X is 5 and g is 0.5, so
    // the factors are 4.5/0.5 = 9 and 2.25/3 = 0.75.
    if (l_y == 1) {
        return std::vector<double>{
            (X * 0.9) / ((phi[0] * h) * g),
            (X * (ts * 0.9)) / ((h * (time_delay * 3.0)) * g),
        };
    }
    // These are the PID settings of zn_response_to_pfdl, scaled by X / h and, for the first two,
    // divided by their own phi component. The middle factor is negative when h and phi[1] share a
    // sign.
    return std::vector<double>{
        (X * (((0.5 * time_delay) / ts + 1.0) * 1.2)) / (g * (h * phi[0])),
        (X * (time_delay * (-0.6))) / (g * ((ts * h) * phi[1])),
        (X * (ts * 0.6)) / ((h * g) * time_delay),
    };
}

TuningResult ffdl_critical_tuning(const siso::FfdlController& controller, double ku, double tu, double ts) {
    const auto inputs = ffdl_tuning_inputs(controller, {ku, tu, ts});
    if (!inputs) return std::unexpected(inputs.error());
    const auto [l_y, phi, h, X] = *inputs;
    if (l_y == 1) {
        return std::vector<double>{
            ((ku * 0.45) * X) / (phi[0] * h),
            (X * (ts * (ku * 0.45))) / (h * (tu * 0.83)),
        };
    }
    // The same pattern with the settings of critical_proportional_to_pfdl: 3/40 in the middle
    // factor is 0.6 times 0.125, and 1.2 in the last is 0.6 / 0.5.
    return std::vector<double>{
        (X * (ku * (((0.125 * tu) / ts + 1.0) * 0.6))) / (h * phi[0]),
        (X * (ku * (tu * (-3.0)))) / (((40.0 * ts) * h) * phi[1]),
        (X * (ts * (ku * 1.2))) / (h * tu),
    };
}

std::expected<void, Error> apply_ffdl_zn_tuning(siso::FfdlController& controller, double k, double tau,
                                                      double time_delay, double ts) {
    return apply_factors(controller, ffdl_zn_tuning(controller, k, tau, time_delay, ts));
}

std::expected<void, Error> apply_ffdl_critical_tuning(siso::FfdlController& controller, double ku,
                                                            double tu, double ts) {
    return apply_factors(controller, ffdl_critical_tuning(controller, ku, tu, ts));
}

std::expected<void, Error> apply_pfdl_initial_guess(siso::PfdlController& controller,
                                                          std::span<const double> psi) {
    // A guess made by pid_to_pfdl therefore needs an order equal to l_u; a two-entry psi for l_u 3
    // is refused before the estimate is touched.
    if (psi.size() != controller.config().l_u) return std::unexpected(ErrorKind::InvalidTuningParameter);
    controller.set_phi_hat_unchecked(psi);
    return {};
}

}  // namespace ovik
