// The default controller of every form, as default_config gives it and as the Python classes
// build it with no arguments, each on a plant of its own: the numbers agree bit for bit.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include <ovik/mimo.hpp>
#include <ovik/siso.hpp>

namespace {

// At rest y equals u, because 0.4 / (1 - 0.6) is 1, so a setpoint of 1.0 needs an input of 1.0.
double single_loop_plant(double y, double u) { return 0.6 * y + 0.4 * u; }

void two_loop_plant(std::vector<double>& y, double u0, double u1) {
    // Both outputs are formed from the old pair before either is stored, since y[1] feeds both.
    const double y0 = 0.6 * y[0] + 0.1 * y[1] + (0.5 * u0 + -0.2 * u1);
    const double y1 = 0.5 * y[1] + (0.3 * u0 + 0.6 * u1);
    y[0] = y0;
    y[1] = y1;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0 steps and so no output.
    const int steps = argc > 1 ? std::atoi(argv[1]) : 200;
    using ovik::Form;
    namespace siso = ovik::siso;
    namespace mimo = ovik::mimo;
    auto cfdl = siso::CfdlController::create(siso::default_config(Form::Cfdl));
    auto pfdl = siso::PfdlController::create(siso::default_config(Form::Pfdl));
    auto ffdl = siso::FfdlController::create(siso::default_config(Form::Ffdl));
    auto mimo_cfdl = mimo::CfdlController::create(mimo::default_config(2, Form::Cfdl));
    auto mimo_pfdl = mimo::PfdlController::create(mimo::default_config(2, Form::Pfdl));
    auto mimo_ffdl = mimo::FfdlController::create(mimo::default_config(2, Form::Ffdl));
    // Has to come before the results are dereferenced for the pointers and the loop below.
    if (!cfdl || !pfdl || !ffdl || !mimo_cfdl || !mimo_pfdl || !mimo_ffdl) {
        std::fputs("a default controller was refused\n", stderr);
        return 1;
    }
    double y[3] = {0.0, 0.0, 0.0};
    std::vector<double> ym[3] = {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
    // The shared base lets one loop drive all three forms; the pointers refer into the results
    // above, which must outlive them.
    mimo::Controller* const multi_loop[3] = {&*mimo_cfdl, &*mimo_pfdl, &*mimo_ffdl};
    const std::vector<double> ym_d = {1.0, -0.5};
    for (int k = 0; k < steps; ++k) {
        // 200 steps switch the setpoint at k = 100. The two-loop setpoint ym_d stays fixed.
        const double yd = k < steps / 2 ? 1.0 : 0.5;
        const double u[3] = {cfdl->update(y[0], yd), pfdl->update(y[1], yd), ffdl->update(y[2], yd)};
        std::printf("%d", k);
        for (int i = 0; i < 3; ++i) {
            // Seventeen significant digits identify a double exactly, which a bit-for-bit
            // comparison of the printed text needs.
            std::printf(" %.17g", u[i]);
            y[i] = single_loop_plant(y[i], u[i]);
        }
        for (int i = 0; i < 3; ++i) {
            // um is a view into the controller, so it is used up before that controller advances
            // again.
            const std::span<const double> um = multi_loop[i]->advance(ym[i], ym_d);
            std::printf(" %.17g %.17g", um[0], um[1]);
            two_loop_plant(ym[i], um[0], um[1]);
        }
        std::printf("\n");
    }
}
