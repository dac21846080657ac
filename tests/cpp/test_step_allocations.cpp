// A steady-state step must not touch the heap: a single-loop step allocates nothing, a
// multi-loop step only the vector update returns. Every heap block is counted at the malloc level,
// which also sees operator new and the dense matrices' own allocations; counting is on only
// inside an AllocationCount scope, so the other tests in this binary are unaffected.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/loop/closed_loop.hpp"
#include "ovik/mimo.hpp"
#include "ovik/siso.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define OVIK_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVIK_TEST_UNDER_ASAN 1
#endif
#endif

namespace {

// Both counters have constant initialisers, so they hold their values before any dynamic
// initialisation runs, when the allocator may already be in use.
bool counting = false;
std::size_t allocations = 0;

// Runs inside the allocator, so it must not allocate itself: a heap block requested here would
// come straight back to this function and recurse.
void note_allocation() {
    if (counting) ++allocations;
}

}  // namespace

#if defined(OVIK_TEST_UNDER_ASAN)
// The sanitizer owns malloc; it reports every allocation to an installed hook instead. Declared
// here because not every toolchain installs the sanitizer's interface headers.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void malloc_hook(const volatile void*, std::size_t) { note_allocation(); }
void free_hook(const volatile void*) {}
// The function-local static registers the hooks on the first call only, so each test can call this
// freely. A second registration would count each block twice. A zero result from the runtime
// becomes false here, and the calling test skips.
bool install_hooks() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&malloc_hook, &free_hook) != 0;
    return installed;
}
}  // namespace
#elif defined(__GLIBC__)
// Interposed in front of the C library's allocator, which still does the work.
extern "C" {
// The C library's own entry points. The replacements below have to forward to these names, because
// calling malloc from inside the replaced malloc would loop back into itself.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

void* malloc(std::size_t size) noexcept {
    note_allocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    note_allocation();
    return __libc_calloc(count, size);
}
// Counts one allocation per call, even when the block is resized in place, so a buffer that keeps
// growing shows up in the count.
void* realloc(void* block, std::size_t size) noexcept {
    note_allocation();
    return __libc_realloc(block, size);
}
}

namespace {
// The replacements above take effect at link time, so nothing is left to install and the tests can
// go ahead.
bool install_hooks() { return true; }
}  // namespace
#else
namespace {
// Without a way to count, the total would stay at zero and the zero-allocation tests would pass
// without checking anything; false makes them skip instead.
bool install_hooks() { return false; }
}  // namespace
#endif

namespace {

using namespace ovik;

// Counts the heap allocations made while it lives.
class AllocationCount {
public:
    // Clears the total before switching counting on. The total is one global shared by all scopes,
    // so two scopes must not overlap: the inner one would wipe the outer one's count and switch it
    // off.
    AllocationCount() {
        allocations = 0;
        counting = true;
    }
    ~AllocationCount() { counting = false; }
    // Ends the count early so that a test can read the total before its expectations run, since
    // gtest may allocate while reporting. The destructor then clears the flag again, which changes
    // nothing, and covers a scope left without calling stop.
    std::size_t stop() {
        counting = false;
        return allocations;
    }
};

// Steps run before counting starts, so storage that is set up or grown during the first steps is
// not charged to the steady state.
constexpr int kWarmUpSteps = 100;
constexpr int kCountedSteps = 200;

// These signals depend on k alone, so each run sees the same data. They are bounded: measured
// stays within ±0.9 and desired between 0.5 and 1.5.
double measured(int k) { return 0.8 * std::sin(0.37 * k) + 0.1 * std::cos(1.3 * k); }
double desired(int k) { return 1.0 + 0.5 * std::sin(0.1 * k); }
double measured_noise(int k) { return std::sin(2.9 * k); }

// Starts from the Cfdl defaults whichever controller will use it; the orders passed in tell the
// cases apart, such as (0, 3) for PfdlLu3.
siso::Config siso_config(std::uint64_t l_y, std::uint64_t l_u) {
    siso::Config config = siso::default_config(Form::Cfdl);
    config.l_y = l_y;
    config.l_u = l_u;
    config.u_min = -5.0;
    config.u_max = 5.0;
    return config;
}

// Holds a factory rather than a controller, so the controller is built when the test runs and
// starts with fresh state.
struct SisoCase {
    std::string name;
    std::function<std::function<double(double, double)>()> make_step;
};

// Every form's update has the same shape, (y, yd) -> u.
template <class Controller>
std::function<double(double, double)> stepping(Controller controller) {
    // std::function needs a copyable callable, so the controller sits behind a shared_ptr, and
    // copies of the returned function advance the same state. This allocates, so it has to happen
    // before counting starts.
    auto c = std::make_shared<Controller>(std::move(controller));
    return [c](double y, double yd) { return c->update(y, yd); };
}

std::vector<SisoCase> siso_cases() {
    return {
        {"Cfdl", [] { return stepping(*siso::CfdlController::create(siso_config(0, 1))); }},
        {"PfdlLu1", [] { return stepping(*siso::PfdlController::create(siso_config(0, 1))); }},
        {"PfdlLu3", [] { return stepping(*siso::PfdlController::create(siso_config(0, 3))); }},
        {"FfdlLy2Lu2", [] { return stepping(*siso::FfdlController::create(siso_config(2, 2))); }},
        {"FfdlLy2Lu2WithRhoVector", [] {
             // The vector has four entries, matching l_y + l_u = 2 + 2. The expectation matters
             // because a refused vector would leave this case testing the same setup as
             // FfdlLy2Lu2.
             auto c = *siso::FfdlController::create(siso_config(2, 2));
             EXPECT_TRUE(c.set_rho_vector(std::vector<double>{0.1, 0.2, 0.3, 0.4}));
             return stepping(std::move(c));
         }},
    };
}

class SisoStepAllocations : public testing::TestWithParam<SisoCase> {};

TEST_P(SisoStepAllocations, SteadyStateUpdateAllocatesNothing) {
    if (!install_hooks()) GTEST_SKIP() << "no way to count heap allocations on this platform";
    const auto step = GetParam().make_step();
    // Summing the outputs keeps each result in use, and the final finite check shows that the loop
    // did not diverge into NaN or infinity while being counted.
    double sink = 0.0;
    for (int k = 0; k < kWarmUpSteps; ++k) sink += step(measured(k), desired(k));
    AllocationCount count;
    // Continues at k = 100 where the warm-up stopped, so the signals carry on without a jump.
    for (int k = kWarmUpSteps; k < kWarmUpSteps + kCountedSteps; ++k) sink += step(measured(k), desired(k));
    const std::size_t made = count.stop();
    EXPECT_EQ(made, 0U);
    EXPECT_TRUE(std::isfinite(sink));
}

INSTANTIATE_TEST_SUITE_P(EveryForm, SisoStepAllocations, testing::ValuesIn(siso_cases()),
                         [](const testing::TestParamInfo<SisoCase>& info) { return info.param.name; });

struct MimoCase {
    std::string name;
    std::size_t l_y;
    std::size_t l_u;
    std::function<std::unique_ptr<mimo::Controller>(const mimo::Config&)> make;
};

// Returns the base class pointer so that one test body can drive all three forms. The result of
// create is dereferenced unchecked, so the configuration must be one it accepts.
template <class Controller>
std::unique_ptr<mimo::Controller> make_mimo(const mimo::Config& config) {
    return std::make_unique<Controller>(*Controller::create(config));
}

class MimoStepAllocations : public testing::TestWithParam<MimoCase> {};

mimo::Config mimo_config(std::size_t dim, std::size_t l_y, std::size_t l_u) {
    mimo::Config config = mimo::default_config(dim, Form::Ffdl);
    config.l_y = l_y;
    config.l_u = l_u;
    return config;
}

// advance and try_advance allocate nothing, update only the vector it returns.
TEST_P(MimoStepAllocations, SteadyStateAdvanceAllocatesNothingAndUpdateOnlyItsResult) {
    if (!install_hooks()) GTEST_SKIP() << "no way to count heap allocations on this platform";
    constexpr std::size_t dim = 8;
    const MimoCase& c = GetParam();
    const auto controller = c.make(mimo_config(dim, c.l_y, c.l_u));

    std::vector<std::vector<double>> y, yd;
    for (int k = 0; k < kWarmUpSteps + kCountedSteps; ++k) {
        y.emplace_back(dim);
        yd.emplace_back(dim);
        for (std::size_t i = 0; i < dim; ++i) {
            y.back()[i] = measured(k + static_cast<int>(i));
            yd.back()[i] = desired(k) + 0.1 * static_cast<double>(i);
        }
    }
    double sink = 0.0;
    for (int k = 0; k < kWarmUpSteps; ++k) sink += controller->advance(y[k], yd[k])[0];
    AllocationCount count;
    for (int k = kWarmUpSteps; k < kWarmUpSteps + kCountedSteps; ++k) {
        sink += controller->advance(y[k], yd[k])[0];
        sink += controller->try_advance(y[k], yd[k]).value()[0];
        sink += controller->update(y[k], yd[k])[0];
    }
    const std::size_t made = count.stop();
    // update's returned vector, and nothing else.
    EXPECT_EQ(made, static_cast<std::size_t>(kCountedSteps));
    EXPECT_TRUE(std::isfinite(sink));
}

INSTANTIATE_TEST_SUITE_P(EveryForm, MimoStepAllocations,
                         testing::Values(MimoCase{"Compact", 0, 1, make_mimo<mimo::CfdlController>},
                                         MimoCase{"Partial", 0, 3, make_mimo<mimo::PfdlController>},
                                         MimoCase{"Full", 2, 2, make_mimo<mimo::FfdlController>}),
                         [](const testing::TestParamInfo<MimoCase>& info) { return info.param.name; });

// A closed loop run in C++ writes into the arrays it is given and allocates nothing per sample:
// after a warm-up run, a second run of the same controller, plant and input path allocates nothing.
template <class Controller, class Plant>
void expect_loop_allocates_nothing(Controller& controller, Plant& plant, loop::InputPath& path, std::size_t width) {
    const std::size_t values = static_cast<std::size_t>(kCountedSteps) * width;
    // The local vector named measured hides the function of the same name, which is why only
    // desired and measured_noise are called below.
    std::vector<double> reference(values), noise(values), y(values), u(values), measured(width), applied(width);
    for (std::size_t i = 0; i < values; ++i) {
        // Samples are stored one after another with their channels side by side. With width 2, i =
        // 5 is sample 2, channel 1, so the reference is desired(2) + 0.1.
        reference[i] = desired(static_cast<int>(i / width)) + 0.1 * static_cast<double>(i % width);
        noise[i] = 0.01 * measured_noise(static_cast<int>(i));
    }
    const loop::Signals signals{width, reference, noise, {}, false, y, u};
    // This first run is the warm-up. It must get through all samples, otherwise the counted run
    // could touch code or storage that was not exercised before.
    ASSERT_EQ(loop::run(controller, plant, path, signals, measured, applied).samples, signals.steps());
    AllocationCount count;
    const loop::Ending ending = loop::run(controller, plant, path, signals, measured, applied);
    EXPECT_EQ(count.stop(), 0U);
    EXPECT_EQ(ending.samples, signals.steps());
}

TEST(ClosedLoopAllocations, SingleLoopOnANarxModelBehindGainAndDeadTime) {
    // In the plant below, the coefficients pair with indices into the value list: 0.8 with index
    // 0, y(k), and 0.3 with index 2, u(k−1).
    if (!install_hooks()) GTEST_SKIP() << "no way to count heap allocations on this platform";
    // y(k+1) = 0.8 y(k) + 0.3 u(k−1); values: y(k), u(k), u(k−1).
    auto plant = loop::NarxPlant::create(1, {{0.8, 0.3}}, {{{0}, {2}}}, {0.0}, {0.0, 0.0});
    auto path = loop::InputPath::create(1, {{1.1}}, {{0.0, 0.0}});
    auto controller = siso::PfdlController::create(siso_config(0, 3));
    ASSERT_TRUE(plant && path && controller);
    expect_loop_allocates_nothing(*controller, *plant, *path, 1);
}

TEST(ClosedLoopAllocations, MultiLoopOnALinearPlant) {
    if (!install_hooks()) GTEST_SKIP() << "no way to count heap allocations on this platform";
    auto plant = loop::LinearPlant::create({{0.7, 0.1}, {0.0, 0.6}}, {{0.1, 0.02}, {0.03, 0.2}},
                                           {{1.0, 0.0}, {0.2, 1.0}}, {0.0, 0.0});
    auto path = loop::InputPath::create(2, {{0.9, 1.1}}, {{}});
    auto controller = mimo::PfdlController::create(mimo_config(2, 0, 2));
    ASSERT_TRUE(plant && path && controller);
    // The width must agree with the plant, path and controller, all built for two channels here;
    // the signal arrays then hold 200 × 2 = 400 values.
    expect_loop_allocates_nothing(*controller, *plant, *path, 2);
}

}  // namespace
