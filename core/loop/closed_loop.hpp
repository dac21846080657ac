#pragma once
// The closed loop of a controller and a plant model, sample by sample, in the order the Python
// loop of ovik.sim keeps: y = plant output (+ output disturbance); stop unless y is finite;
// u = controller step on y + noise and the reference; stop unless u is finite; the plant steps
// on u (+ input disturbance) through the input path.
#include <cmath>
#include <cstddef>
#include <span>

#include "core/loop/controllers.hpp"
#include "core/loop/plants.hpp"

namespace ovik::loop {

// Every signal of a run, one row of `width` values per sample, flat. `noise` and `disturbance`
// are empty when absent; `y` and `u` receive the samples that ran.
struct Signals {
    std::size_t width;
    std::span<const double> reference;
    std::span<const double> noise;
    std::span<const double> disturbance;
    bool disturbed_output;
    std::span<double> y;
    std::span<double> u;

    std::size_t steps() const noexcept { return reference.size() / width; }
};

// How a run ended: the samples that ran, and whether the input (rather than the output) of the
// sample after them was not finite. All samples ran when `samples` is steps().
struct Ending {
    std::size_t samples;
    bool input_not_finite;
};

// Whether Python's sum() of these floats is finite, which the Python loop tests for a row of
// several loops: CPython adds floats with Neumaier's compensation and adds the compensation at
// the end when it is finite, so a row of finite values may still overflow.
inline bool sum_is_finite(std::span<const double> values) noexcept {
    double total = 0.0;
    double compensation = 0.0;
    for (const double value : values) {
        const double next = total + value;
        compensation += std::fabs(total) >= std::fabs(value) ? (total - next) + value : (value - next) + total;
        total = next;
    }
    if (compensation != 0.0 && std::isfinite(compensation)) total += compensation;
    return std::isfinite(total);
}

// One controller step: u for the measured output and the reference row.
template <class Controller>
void control(Controller& controller, std::span<const double> measured, std::span<const double> reference,
             std::span<double> u) {
    if constexpr (requires { input_of(controller, 0.0, 0.0); }) {
        u[0] = input_of(controller, measured[0], reference[0]);
    } else {
        const std::span<const double> inputs = inputs_of(controller, measured, reference);
        std::copy(inputs.begin(), inputs.end(), u.begin());
    }
}

// Runs the loop for signals.steps() samples or until a signal stops being finite. `measured` and
// `applied` are scratch rows of signals.width values.
template <class Controller, class Plant>
Ending run(Controller& controller, Plant& plant, InputPath& path, const Signals& signals,
           std::span<double> measured, std::span<double> applied) {
    const std::size_t width = signals.width;
    const std::size_t steps = signals.steps();
    for (std::size_t k = 0; k < steps; ++k) {
        const std::size_t row = k * width;
        const std::span<double> y = signals.y.subspan(row, width);
        const std::span<double> u = signals.u.subspan(row, width);
        const std::span<const double> output = plant.output();
        for (std::size_t i = 0; i < width; ++i) {
            y[i] = signals.disturbed_output ? output[i] + signals.disturbance[row + i] : output[i];
        }
        if (!sum_is_finite(y)) return {k, false};
        for (std::size_t i = 0; i < width; ++i) {
            measured[i] = signals.noise.empty() ? y[i] : y[i] + signals.noise[row + i];
        }
        control(controller, measured, signals.reference.subspan(row, width), u);
        if (!sum_is_finite(u)) return {k, true};
        const bool disturbed_input = !signals.disturbance.empty() && !signals.disturbed_output;
        for (std::size_t i = 0; i < width; ++i) {
            applied[i] = disturbed_input ? u[i] + signals.disturbance[row + i] : u[i];
        }
        plant.step(path.pass(applied));
    }
    return {steps, false};
}

}  // namespace ovik::loop
