// The smallest closed loop: a CFDL controller tracks a setpoint on a nonlinear plant. A
// measurement that is not a number (here one dropped sensor sample) never reaches the
// controller: the loop holds the last input for that sample.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <ovik/siso.hpp>

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::atoi(argv[1]) : 200;
    ovik::siso::Config config = ovik::siso::default_config(ovik::Form::Cfdl);
    config.rho = 0.6;
    config.lambda = 0.5;
    config.u_min = -2.0;
    config.u_max = 2.0;
    auto controller = ovik::siso::CfdlController::create(config);
    if (!controller) {
        std::fprintf(stderr, "%s\n", controller.error().description().c_str());
        return 1;
    }
    double y = 0.0;
    double u = 0.0;
    for (int k = 0; k < steps; ++k) {
        const double yd = k < steps / 2 ? 1.0 : 0.5;  // a setpoint change half-way
        const double measured = k == steps / 4 ? std::numeric_limits<double>::quiet_NaN() : y;
        if (std::isfinite(measured)) u = controller->update(measured, yd);
        y = 0.6 * y + 0.4 * u + 0.1 * u * u;  // the plant, unknown to the controller
        std::printf("%d %.17g %.17g\n", k, u, y);
    }
}
