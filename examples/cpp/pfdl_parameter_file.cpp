// A PFDL loop whose parameters come from the YAML parameter file the Python package reads
// (examples/config.yaml): the same file gives the same controller in both languages.
#include <cstdio>
#include <cstdlib>

#include <ovik/parameter_file.hpp>
#include <ovik/siso.hpp>

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "config.yaml";
    const int steps = argc > 2 ? std::atoi(argv[2]) : 200;

    const auto config = ovik::read_parameter_file(path);
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().description().c_str());
        return 1;
    }
    auto controller = ovik::siso::PfdlController::create(*config);
    if (!controller) {
        std::fprintf(stderr, "%s\n", controller.error().description().c_str());
        return 1;
    }
    double y = 0.0;
    for (int k = 0; k < steps; ++k) {
        const double u = controller->update(y, 0.8);
        y = 0.7 * y + 0.3 * u;
        std::printf("%d %.17g %.17g\n", k, u, y);
    }
}
