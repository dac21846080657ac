// The closed loop's plant models: each step in its fixed order of operations, sizes refused with
// a text naming the argument, and the loop's stop at the first sample that is not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/loop/closed_loop.hpp"
#include "core/loop/plants.hpp"

namespace {

using ovik::loop::InputPath;
using ovik::loop::LinearPlant;
using ovik::loop::NarxPlant;

// Infinity and the largest finite double, used to tell a sum that starts out non-finite from one
// that overflows.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

// Three steps of a one-loop plant against a recurrence kept by hand. A place indexes the joined
// list of past outputs and inputs, and the empty place list makes -0.05 a constant term. First
// step: 0.7 * 0.5 + 0.3 * 0.9 * 0.25 * 0.2 - 0.05 = 0.3135.
TEST(NarxPlant, EachTermIsItsCoefficientTimesEachFactorInOrderAndTermsAddFromZero) {
    // y(k+1) = 0.7 y(k) + 0.3 u(k) y(k−1) u(k−1) − 0.05; values: y(k), y(k−1), u(k), u(k−1).
    auto plant = NarxPlant::create(1, {{0.7, 0.3, -0.05}}, {{{0}, {2, 1, 3}, {}}}, {0.5, 0.25}, {0.2, 0.0});
    ASSERT_TRUE(plant.has_value());
    double y = 0.5, y_prev = 0.25, u_prev = 0.2;
    for (const double u : {0.9, -0.3, 0.4}) {
        const std::vector<double> input{u};
        plant->step(input);
        // Multiplies and adds in the order the test's name states, because EXPECT_EQ allows no
        // rounding difference and floating-point results depend on that order.
        const double expected = ((0.0 + 0.7 * y) + 0.3 * u * y_prev * u_prev) + -0.05;
        // The old output must move to y_prev before y is overwritten, or the next step would use
        // y(k) twice.
        y_prev = y;
        y = expected;
        u_prev = u;
        EXPECT_EQ(plant->output()[0], expected);
    }
}

// The output can be read before any step, from the initial state. Both new states come from the
// old pair, so x1 uses 0.1 and not the fresh x0; the state part and the input part are summed
// separately, then added. The output goes from about 0 to about 0.72.
TEST(LinearPlant, StepsTheStateRowByRowAndReadsTheOutputFromIt) {
    auto plant = LinearPlant::create({{0.5, 0.2}, {-0.1, 0.9}}, {{1.0}, {0.3}}, {{1.0, 0.5}}, {0.1, -0.2});
    ASSERT_TRUE(plant.has_value());
    EXPECT_EQ(plant->output()[0], (0.0 + 1.0 * 0.1) + 0.5 * -0.2);
    const std::vector<double> u{0.7};
    plant->step(u);
    const double x0 = ((0.0 + 0.5 * 0.1) + 0.2 * -0.2) + (0.0 + 1.0 * 0.7);
    const double x1 = ((0.0 + -0.1 * 0.1) + 0.9 * -0.2) + (0.0 + 0.3 * 0.7);
    EXPECT_EQ(plant->output()[0], (0.0 + 1.0 * x0) + 0.5 * x1);
}

// Stage 0 has gains 2 and 0.5 and holds nothing back. Stage 1 has four pending values, two samples
// of two channels, so it delays by two: the first input {1, 4} becomes {2, 2} and comes out at the
// third pass.
TEST(InputPath, ScalesEachChannelThenHoldsItBackStageByStage) {
    auto path = InputPath::create(2, {{2.0, 0.5}, {1.0, 1.0}}, {{}, {0.0, 0.0, 0.0, 0.0}});
    ASSERT_TRUE(path.has_value());
    const std::vector<std::vector<double>> inputs{{1.0, 4.0}, {3.0, 8.0}, {5.0, 6.0}};
    const std::vector<std::vector<double>> expected{{0.0, 0.0}, {0.0, 0.0}, {2.0, 2.0}};
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const auto passed = path->pass(inputs[k]);
        EXPECT_EQ(std::vector<double>(passed.begin(), passed.end()), expected[k]) << "sample " << k;
    }
}

struct Refusal {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each must build an
    // invalid model, since error() may be read only when creation failed.
    std::string (*make)();
    const char* message;
};

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, NamesTheArgument) { EXPECT_EQ(GetParam().make(), GetParam().message); }

// The last argument turns each row's name into part of the test's name, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Plants, Refused,
    testing::Values(
        Refusal{"place_past_the_values",
                [] { return NarxPlant::create(1, {{1.0}}, {{{5}}}, {0.0}, {0.0}).error(); }, "places names value 5 of 2"},
        Refusal{"outputs_not_whole_rows",
                [] { return NarxPlant::create(2, {{}, {}}, {{}, {}}, {0.0, 0.0, 0.0}, {0.0, 0.0}).error(); },
                "y_past must hold a positive multiple of loops values, got 3"},
        Refusal{"terms_without_places",
                [] { return NarxPlant::create(1, {{1.0, 2.0}}, {{{0}}}, {0.0}, {0.0}).error(); },
                "places must have as many terms as coefficients in equation 0"},
        Refusal{"ragged_state_matrix",
                [] { return LinearPlant::create({{1.0, 0.0}, {0.0}}, {{1.0}, {0.0}}, {{1.0, 0.0}}, {0.0, 0.0}).error(); },
                "a row 1 has 1 values, expected 2"},
        Refusal{"input_matrix_too_wide",
                [] { return LinearPlant::create({{1.0}}, {{1.0, 2.0}}, {{1.0}}, {0.0}).error(); },
                "b row 0 has 2 values, expected 1"},
        Refusal{"held_inputs_not_whole_rows",
                [] { return InputPath::create(2, {{1.0, 1.0}}, {{0.0, 0.0, 0.0}}).error(); },
                "pending stage 0 has 3 values, not a multiple of 2"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST(SumIsFinite, FollowsPythonsSumOfFloats) {
    EXPECT_TRUE(ovik::loop::sum_is_finite(std::vector<double>{1.0, -2.0}));
    EXPECT_FALSE(ovik::loop::sum_is_finite(std::vector<double>{kMax, kMax}));  // finite values whose sum is not
    EXPECT_FALSE(ovik::loop::sum_is_finite(std::vector<double>{kInf, -kInf}));
    EXPECT_FALSE(ovik::loop::sum_is_finite(std::vector<double>{std::nan(""), 0.0}));
}

}  // namespace
