// A coupled two-loop plant under a multi-loop PFDL controller, which knows only dim = 2.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include <ovik/mimo.hpp>

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::atoi(argv[1]) : 300;

    ovik::mimo::Config config = ovik::mimo::default_config(2, ovik::Form::Pfdl);
    config.rho = 0.8;
    config.lambda = 0.1;
    auto controller = ovik::mimo::PfdlController::create(config);
    if (!controller) {
        std::fprintf(stderr, "%s\n", controller.error().description().c_str());
        return 1;
    }
    const std::vector<double> first_setpoint = {1.0, -0.5};
    const std::vector<double> second_setpoint = {0.5, 0.5};
    std::vector<double> y = {0.0, 0.0};
    for (int k = 0; k < steps; ++k) {
        const std::vector<double>& yd = k < steps / 2 ? first_setpoint : second_setpoint;
        // advance returns a view of the new input, valid until the next call.
        const std::span<const double> u = controller->advance(y, yd);
        const double y0 = 0.6 * y[0] + 0.1 * y[1] + (0.5 * u[0] + -0.2 * u[1]) + 0.05 * std::tanh(y[0]);
        const double y1 = 0.0 * y[0] + 0.5 * y[1] + (0.3 * u[0] + 0.6 * u[1]) + 0.05 * std::tanh(y[1]);
        std::printf("%d %.17g %.17g %.17g %.17g\n", k, u[0], u[1], y0, y1);
        y[0] = y0;
        y[1] = y1;
    }
}
