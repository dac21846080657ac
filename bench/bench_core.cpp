// Time per step of each core controller, on the inputs of bench/inputs.hpp.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/inputs.hpp"
#include "ovik/mimo.hpp"
#include "ovik/siso.hpp"

namespace {

using namespace ovik;
using namespace ovik::bench;

// Times one controller update per benchmark iteration. The single-loop benchmarks build a
// controller and hand run_siso a lambda that captures it by reference, so its state carries over
// from step to step; the multi-loop ones name a controller class and leave construction to
// run_mimo. Inputs are built before the timed loop and replayed in a cycle of kPeriod steps, so
// index 63 is followed by 0.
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
    // The one registered argument is l_u, giving a variant with 1 and a variant with 3, while l_y
    // stays 0.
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
    // range(0) is l_y and range(1) is l_u, in the order Args lists them.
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
        // The result lives in a vector local to the loop body, so releasing it is part of the
        // measured time.
        std::vector<double> u = c.update(inputs.y[k], inputs.yd[k]);
        benchmark::DoNotOptimize(u.data());
        k = (k + 1) % kPeriod;
    }
}

// Registers a separate run for each size, which run_mimo reads back as range(0).
void dims(benchmark::internal::Benchmark* b) {
    b->ArgName("dim");
    for (const int dim : {2, 8, 32, 128, 256}) b->Arg(dim);
}

void BM_MimoCfdlUpdate(benchmark::State& state) { run_mimo<mimo::CfdlController>(state, 0, 1); }
BENCHMARK(BM_MimoCfdlUpdate)->Apply(dims);

void BM_MimoPfdlUpdate(benchmark::State& state) { run_mimo<mimo::PfdlController>(state, 0, 2); }
BENCHMARK(BM_MimoPfdlUpdate)->Apply(dims);

void BM_MimoFfdlUpdate(benchmark::State& state) { run_mimo<mimo::FfdlController>(state, 1, 2); }
BENCHMARK(BM_MimoFfdlUpdate)->Apply(dims);

}  // namespace

BENCHMARK_MAIN();
