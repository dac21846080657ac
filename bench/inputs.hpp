#pragma once
// The inputs and parameter records the core's benchmarks step through: signals that keep changing,
// so that the estimators really update (and sometimes reset) instead of idling on zero increments.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ovik/form.hpp"
#include "ovik/mimo_config.hpp"
#include "ovik/siso_config.hpp"

namespace ovik::bench {

// One period of a slowly wandering set point and a measurement that lags it.
constexpr std::size_t kPeriod = 64;

struct Sample {
    double y;
    double yd;
};

inline std::vector<Sample> siso_inputs() {
    std::vector<Sample> samples(kPeriod);
    for (std::size_t k = 0; k < kPeriod; ++k) {
        const double t = static_cast<double>(k);
        samples[k] = {0.8 * std::sin(0.37 * t) + 0.1 * std::cos(1.3 * t), 1.0 + 0.5 * std::sin(0.1 * t)};
    }
    return samples;
}

struct MimoInputs {
    std::vector<std::vector<double>> y;
    std::vector<std::vector<double>> yd;
};

inline MimoInputs mimo_inputs(std::size_t dim) {
    MimoInputs inputs;
    for (std::size_t k = 0; k < kPeriod; ++k) {
        std::vector<double> y(dim);
        std::vector<double> yd(dim);
        for (std::size_t i = 0; i < dim; ++i) {
            const double t = static_cast<double>(k) + 0.5 * static_cast<double>(i);
            y[i] = 0.8 * std::sin(0.37 * t) + 0.1 * std::cos(1.3 * t);
            yd[i] = 1.0 + 0.5 * std::sin(0.1 * t + static_cast<double>(i));
        }
        inputs.y.push_back(std::move(y));
        inputs.yd.push_back(std::move(yd));
    }
    return inputs;
}

inline siso::Config siso_config(std::uint64_t l_y, std::uint64_t l_u) {
    siso::Config config = siso::default_config(Form::Cfdl);
    config.l_y = l_y;
    config.l_u = l_u;
    return config;
}

inline mimo::Config mimo_config(std::size_t dim, std::size_t l_y, std::size_t l_u) {
    mimo::Config config = mimo::default_config(dim, Form::Ffdl);
    config.l_y = l_y;
    config.l_u = l_u;
    return config;
}

}  // namespace ovik::bench
