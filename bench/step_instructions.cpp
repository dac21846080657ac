// Steps one controller a given number of times on the inputs of bench/inputs.hpp, for callgrind:
// bench/step_instructions.sh runs it twice with different counts, so that what the program does
// besides stepping cancels out and the difference is the instructions of the steps alone.
//   ovik_step_instructions FORM DIM STEPS    FORM: cfdl, pfdl, ffdl (DIM 1), mimo-cfdl, mimo-pfdl, mimo-ffdl
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "bench/inputs.hpp"
#include "ovik/mimo.hpp"
#include "ovik/siso.hpp"

namespace {

using namespace ovik;
using namespace ovik::bench;

// The sum of the inputs, printed, so that no step can be left out.
template <class Controller>
double run_siso(Controller controller, std::size_t steps) {
    const std::vector<Sample> samples = siso_inputs();
    double sum = 0.0;
    for (std::size_t k = 0; k < steps; ++k) sum += controller.update(samples[k % kPeriod].y, samples[k % kPeriod].yd);
    return sum;
}

template <class Controller>
double run_mimo(Controller controller, std::size_t steps) {
    const MimoInputs inputs = mimo_inputs(controller.dim());
    double sum = 0.0;
    for (std::size_t k = 0; k < steps; ++k) sum += controller.advance(inputs.y[k % kPeriod], inputs.yd[k % kPeriod])[0];
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FORM DIM STEPS\n", argv[0]);
        return 2;
    }
    const std::string_view form = argv[1];
    const auto dim = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
    const auto steps = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
    double sum = 0.0;
    if (form == "cfdl") sum = run_siso(*siso::CfdlController::create(siso_config(0, 1)), steps);
    else if (form == "pfdl") sum = run_siso(*siso::PfdlController::create(siso_config(0, 3)), steps);
    else if (form == "ffdl") sum = run_siso(*siso::FfdlController::create(siso_config(2, 2)), steps);
    else if (form == "mimo-cfdl") sum = run_mimo(*mimo::CfdlController::create(mimo_config(dim, 0, 1)), steps);
    else if (form == "mimo-pfdl") sum = run_mimo(*mimo::PfdlController::create(mimo_config(dim, 0, 2)), steps);
    else if (form == "mimo-ffdl") sum = run_mimo(*mimo::FfdlController::create(mimo_config(dim, 1, 2)), steps);
    else {
        std::fprintf(stderr, "unknown form: %s\n", argv[1]);
        return 2;
    }
    std::printf("%.17g\n", sum);
}
