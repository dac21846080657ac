// Time per step of each core controller, on inputs that keep changing so that the estimators
// really update (and sometimes reset) instead of idling on zero increments.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "ovik/mimo.hpp"
#include "ovik/siso.hpp"

namespace {

using namespace ovik;

// One period of a slowly wandering set point and a measurement that lags it.
constexpr std::size_t kPeriod = 64;

struct Sample {
    double y;
    double yd;
};

std::vector<Sample> siso_inputs() {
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

MimoInputs mimo_inputs(std::size_t dim) {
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

siso::Config siso_config(std::uint64_t l_y, std::uint64_t l_u) {
    siso::Config config = siso::default_config(Form::Cfdl);
    config.l_y = l_y;
    config.l_u = l_u;
    return config;
}

mimo::MimoConfig mimo_config(std::size_t dim, std::size_t l_y, std::size_t l_u) {
    mimo::MimoConfig config = mimo::default_config(dim, Form::Ffdl);
    config.l_y = l_y;
    config.l_u = l_u;
    return config;
}

template <class Step>
void run_siso(benchmark::State& state, Step step) {
    const std::vector<Sample> samples = siso_inputs();
    std::size_t k = 0;
    for (auto _ : state) {
        const Sample& s = samples[k];
        benchmark::DoNotOptimize(step(s.y, s.yd));
        k = (k + 1) % kPeriod;
    }
}

void BM_CfdlUpdate(benchmark::State& state) {
    auto c = *siso::CfdlController::create(siso_config(0, 1));
    run_siso(state, [&](double y, double yd) { return c.update(y, yd); });
}
BENCHMARK(BM_CfdlUpdate);

void BM_PfdlUpdate(benchmark::State& state) {
    auto c = *siso::PfdlController::create(siso_config(0, static_cast<std::uint64_t>(state.range(0))));
    run_siso(state, [&](double y, double yd) { return c.update(y, yd); });
}
BENCHMARK(BM_PfdlUpdate)->ArgName("l_u")->Arg(1)->Arg(3);

void BM_PfdlUpdateLogged(benchmark::State& state) {
    auto c = *siso::PfdlController::create(siso_config(0, static_cast<std::uint64_t>(state.range(0))));
    run_siso(state, [&](double y, double yd) { return c.update_logged(y, yd); });
}
BENCHMARK(BM_PfdlUpdateLogged)->ArgName("l_u")->Arg(3);

void BM_FfdlUpdate(benchmark::State& state) {
    auto c = *siso::FfdlController::create(
        siso_config(static_cast<std::uint64_t>(state.range(0)), static_cast<std::uint64_t>(state.range(1))));
    run_siso(state, [&](double y, double yd) { return c.update(y, yd); });
}
BENCHMARK(BM_FfdlUpdate)->ArgNames({"l_y", "l_u"})->Args({2, 2});

template <class Controller>
void run_mimo(benchmark::State& state, std::size_t l_y, std::size_t l_u) {
    const auto dim = static_cast<std::size_t>(state.range(0));
    auto c = *Controller::create(mimo_config(dim, l_y, l_u));
    const MimoInputs inputs = mimo_inputs(dim);
    std::size_t k = 0;
    for (auto _ : state) {
        std::vector<double> u = c.update(inputs.y[k], inputs.yd[k]);
        benchmark::DoNotOptimize(u.data());
        k = (k + 1) % kPeriod;
    }
}

void dims(benchmark::internal::Benchmark* b) {
    b->ArgName("dim");
    for (const int dim : {2, 8, 32, 128, 256}) b->Arg(dim);
}

void BM_MimoCfdlUpdate(benchmark::State& state) { run_mimo<mimo::MimoCfdlController>(state, 0, 1); }
BENCHMARK(BM_MimoCfdlUpdate)->Apply(dims);

void BM_MimoPfdlUpdate(benchmark::State& state) { run_mimo<mimo::MimoPfdlController>(state, 0, 2); }
BENCHMARK(BM_MimoPfdlUpdate)->Apply(dims);

void BM_MimoFfdlUpdate(benchmark::State& state) { run_mimo<mimo::MimoFfdlController>(state, 1, 2); }
BENCHMARK(BM_MimoFfdlUpdate)->Apply(dims);

}  // namespace

BENCHMARK_MAIN();
