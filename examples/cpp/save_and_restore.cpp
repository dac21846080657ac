// A running controller saved and restored, as a program does across a restart: the record
// (config()) and the state (state()) are plain values to be written wherever the program keeps
// them; from_saved makes of them a controller that continues exactly as the saved one, resets
// included. Here both loops run on after the save, the original and the restored one, and every
// input must agree.
#include <cstdio>
#include <span>
#include <vector>

#include <ovik/mimo.hpp>
#include <ovik/siso.hpp>

namespace {

// One sample of a first-order plant; the input saturates at 0.6, so the increments vanish and
// the estimator falls back to its reset value now and then.
double plant(double y, double u) { return 0.8 * y + 0.3 * u; }

int single_loop() {
    ovik::siso::Config config = ovik::siso::default_config(ovik::Form::Pfdl);
    config.u_max = 0.6;
    auto running = ovik::siso::PfdlController::create(config);
    if (!running) {
        std::fprintf(stderr, "%s\n", running.error().description().c_str());
        return 1;
    }
    const std::vector<double> reset_value = {0.9, 0.2};
    if (auto set = running->set_phi_hat(reset_value); !set) {
        std::fprintf(stderr, "%s\n", set.error().description().c_str());
        return 1;
    }
    double y = 0.0;
    for (int k = 0; k < 50; ++k) y = plant(y, running->update(y, 1.0));

    // Save ...
    const ovik::siso::Config saved_config = running->config();
    const ovik::siso::PfdlSnapshot saved_state = running->state();
    // ... and restore.
    auto restored = ovik::siso::PfdlController::from_saved(saved_config, saved_state);
    if (!restored) {
        std::fprintf(stderr, "%s\n", restored.error().description().c_str());
        return 1;
    }

    int differing = 0;
    double y_restored = y;
    for (int k = 0; k < 200; ++k) {
        const double yd = k < 100 ? 1.0 : -0.5;
        const double u = running->update(y, yd);
        const double u_restored = restored->update(y_restored, yd);
        if (u != u_restored) ++differing;
        y = plant(y, u);
        y_restored = plant(y_restored, u_restored);
    }
    std::printf("single loop: %d of 200 inputs differ after the restore\n", differing);
    return differing == 0 ? 0 : 1;
}

int multi_loop() {
    auto running = ovik::mimo::FfdlController::create(ovik::mimo::default_config(2, ovik::Form::Ffdl));
    if (!running) {
        std::fprintf(stderr, "%s\n", running.error().description().c_str());
        return 1;
    }
    const std::vector<double> yd = {1.0, -0.5};
    std::vector<double> y = {0.0, 0.0};
    const auto step = [](std::vector<double>& out, std::span<const double> u) {
        out = {0.6 * out[0] + 0.1 * out[1] + 0.5 * u[0] - 0.2 * u[1], 0.5 * out[1] + 0.3 * u[0] + 0.6 * u[1]};
    };
    for (int k = 0; k < 50; ++k) step(y, running->advance(y, yd));

    const ovik::mimo::Config saved_config = running->config();
    const ovik::mimo::Snapshot saved_state = running->state();
    auto restored = ovik::mimo::FfdlController::from_saved(saved_config, saved_state);
    if (!restored) {
        std::fprintf(stderr, "%s\n", restored.error().description().c_str());
        return 1;
    }

    int differing = 0;
    std::vector<double> y_restored = y;
    for (int k = 0; k < 200; ++k) {
        if (k == 100) {
            running->reset();
            restored->reset();
        }
        const std::vector<double> u = running->update(y, yd);
        const std::vector<double> u_restored = restored->update(y_restored, yd);
        if (u != u_restored) ++differing;
        step(y, u);
        step(y_restored, u_restored);
    }
    std::printf("multi-loop: %d of 200 inputs differ after the restore\n", differing);
    return differing == 0 ? 0 : 1;
}

}  // namespace

int main() { return single_loop() | multi_loop(); }
