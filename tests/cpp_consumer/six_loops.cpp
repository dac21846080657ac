// Six coupled loops under a multi-loop FFDL controller: wide enough that a vector unit of four
// doubles would sum the layers' products in another order than one of two.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <ovik/mimo.hpp>

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::atoi(argv[1]) : 200;
    constexpr std::size_t kLoops = 6;
    auto controller = ovik::mimo::FfdlController::create(ovik::mimo::default_config(kLoops, ovik::Form::Ffdl));
    if (!controller) {
        std::fprintf(stderr, "%s\n", controller.error().description().c_str());
        return 1;
    }
    std::vector<double> y(kLoops, 0.0);
    std::vector<double> yd(kLoops);
    for (std::size_t i = 0; i < kLoops; ++i) yd[i] = 0.25 * static_cast<double>(i) - 0.5;
    for (int k = 0; k < steps; ++k) {
        const std::vector<double> u = controller->update(y, yd);
        std::printf("%d", k);
        for (std::size_t i = 0; i < kLoops; ++i) {
            y[i] = 0.7 * y[i] + (0.3 * u[i] + 0.05 * u[(i + 1) % kLoops]);
            std::printf(" %.17g", u[i]);
        }
        std::printf("\n");
    }
}
