/*
 * Pins the arithmetic of the saturation step and of the two control laws that take vectors. The
 * expected values repeat the laws' expressions with the same grouping and are compared for exact
 * equality, so a mere reordering of operations fails; a second, looser check ties some of them to
 * a hand-computed fraction. A law receives the estimate, the histories with the newest value
 * first, the current output and the target, and returns the new input after applying its bounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "ovik/error.hpp"
#include "core/siso/saturate.hpp"
#include "ovik/detail/siso_control_law.hpp"

namespace ovik::siso::detail {
namespace {

using Vec = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Config orders(std::uint64_t l_y, std::uint64_t l_u) {
    Config c = default_config(Form::Cfdl);
    c.l_y = l_y;
    c.l_u = l_u;
    return c;
}

struct SaturateCase {
    double u;
    std::optional<double> u_min;
    std::optional<double> u_max;
    double expected;  // NaN: the result must be NaN
};

// An absent or NaN bound has no effect. A NaN input takes the lower bound if there is one,
// otherwise the upper: with bounds 0 and 2 the result is 0, because the lower bound is applied
// first.
const SaturateCase kSaturateCases[] = {
    {-3.0, 0.0, std::nullopt, 0.0},
    {5.0, std::nullopt, 2.0, 2.0},
    {1.0, 0.0, 2.0, 1.0},
    {kNaN, 0.0, std::nullopt, 0.0},
    {kNaN, std::nullopt, 2.0, 2.0},
    {kNaN, 0.0, 2.0, 0.0},
    {kNaN, std::nullopt, std::nullopt, kNaN},
    {-3.0, kNaN, std::nullopt, -3.0},
    {5.0, std::nullopt, kNaN, 5.0},
    {kNaN, kNaN, kNaN, kNaN},
    // Crossed bounds: the upper bound is applied last and wins.
    {0.5, 1.0, 0.0, 0.0},
    {-7.0, 1.0, 0.0, 0.0},
};

TEST(Saturate, LowerBoundFirstAndNanOperandsIgnored) {
    for (const SaturateCase& tc : kSaturateCases) {
        const double result = saturate(tc.u, tc.u_min, tc.u_max);
        if (std::isnan(tc.expected)) {
            EXPECT_TRUE(std::isnan(result)) << tc.u;
        } else {
            EXPECT_EQ(result, tc.expected) << tc.u;
        }
    }
}

TEST(PfdlControlLaw, OneComponentUsesOnlyTheFirstCoefficient) {
    const PfdlControlLaw law(orders(0, 1));
    // With l_u = 1 the 99.0 must not enter. The error 1 times 0.1 * 0.5 is 0.05, and 0.05 / 0.27 =
    // 5/27.
    const double expected = (((1.0 - 0.0) - 0.0) * (0.1 * 0.5)) / (0.5 * 0.5 + 0.02) + 0.0;
    EXPECT_EQ(law.compute(Vec{0.5, 99.0}, Vec{0.0, 0.0}, 0.0, 1.0), expected);
    EXPECT_NEAR(expected, 5.0 / 27.0, 1e-15);
}

TEST(PfdlControlLaw, HistoryTermIsScaledWithTheBracket) {
    const PfdlControlLaw law(orders(0, 2));
    // The second coefficient weighs the previous input increment: S = 0.2 * 0.5 = 0.1. Then 0.9 *
    // 0.05 / 0.27 = 1/6 is added to the last input 1, giving 7/6.
    const double S = 0.2 * (1.0 - 0.5);
    const double expected = (((1.0 - 0.0) - S) * (0.1 * 0.5)) / (0.5 * 0.5 + 0.02) + 1.0;
    EXPECT_EQ(law.compute(Vec{0.5, 0.2}, Vec{1.0, 0.5, 0.5}, 0.0, 1.0), expected);
    EXPECT_NEAR(expected, 7.0 / 6.0, 1e-15);
}

TEST(PfdlControlLaw, ShortEstimateUsesTheCommonLength) {
    const PfdlControlLaw law(orders(0, 3));
    // Three coefficients are configured but one is given, so the older increments 0.25 and 0.25
    // have no partner and contribute nothing.
    const double expected = (((1.0 - 0.0) - 0.0) * (0.1 * 0.5)) / (0.5 * 0.5 + 0.02) + 1.0;
    EXPECT_EQ(law.compute(Vec{0.5}, Vec{1.0, 0.5, 0.25, 0.0}, 0.0, 1.0), expected);
}

TEST(PfdlControlLaw, NoErrorAndNoHistoryGivesTheLastInput) {
    const PfdlControlLaw law(orders(0, 2));
    EXPECT_EQ(law.compute(Vec{0.5, 0.2}, Vec{0.75, 0.75, 0.75}, 3.0, 3.0), 0.75);
}

TEST(PfdlControlLaw, SaturatesWithItsOwnBounds) {
    Config c = orders(0, 1);
    c.u_min = 0.0;
    // The error is -1, so the unbounded result would be -5/27; the lower bound lifts it to 0.
    EXPECT_EQ(PfdlControlLaw(c).compute(Vec{0.5}, Vec{0.0, 0.0}, 1.0, 0.0), 0.0);
}

TEST(FfdlControlLaw, OutputPartUsesTheCurrentIncrement) {
    FfdlControlLaw law(orders(1, 1));
    // The output term uses y minus the newest stored output, 0.5 - 0.2, so Y = 0.09. The bracket
    // is 0.41, and 0.41 * 0.05 = 0.0205.
    const double Y = 0.3 * (0.5 - 0.2);
    const double expected = ((((1.0 - 0.5) - Y) - 0.0) * (0.1 * 0.5)) / (0.02 + 0.5 * 0.5) + 0.0;
    EXPECT_EQ(law.compute(Vec{0.3, 0.5}, Vec{0.2, 0.0}, Vec{0.0, 0.0}, 0.5, 1.0), expected);
    EXPECT_NEAR(expected, 0.0205 / 0.27, 1e-15);

    // Without a vector the history terms carry no weight and the scalar rho 0.1 scales the step.
    // Weights of 1 leave Y unchanged and raise that scale to 1, hence the factor of ten.
    law.set_rho_vector(Vec{1.0, 1.0});
    const double Yw = (0.3 * 1.0) * (0.5 - 0.2);
    const double weighted = ((((1.0 - 0.5) - Yw) - 0.0) * (1.0 * 0.5)) / (0.02 + 0.5 * 0.5) + 0.0;
    EXPECT_EQ(law.compute(Vec{0.3, 0.5}, Vec{0.2, 0.0}, Vec{0.0, 0.0}, 0.5, 1.0), weighted);
    EXPECT_NEAR(weighted, 10.0 * expected, 1e-15);
}

TEST(FfdlControlLaw, EveryHistoryTermWeightedByItsOwnFactor) {
    FfdlControlLaw law(orders(2, 3));
    // With l_y = 2 the first two coefficients belong to outputs, phi[2] is the leading one and the
    // last two belong to past input increments. The weights are all different, so a shifted index
    // changes the result.
    const Vec phi{0.3, -0.2, 0.5, 0.1, 0.4};
    const Vec rho{2.0, 3.0, 0.5, 5.0, 7.0};
    const Vec y_hist{0.2, 0.1, 0.05};
    const Vec u_hist{1.0, 0.6, 0.1, 0.0};
    const double y = 0.4, yd = 1.0;
    law.set_rho_vector(rho);

    const double e0 = y - y_hist[0];
    const double e1 = y_hist[0] - y_hist[1];
    const double Y = 0.0 + (phi[0] * rho[0]) * e0 + (phi[1] * rho[1]) * e1;
    const double d0 = u_hist[0] - u_hist[1];
    const double d1 = u_hist[1] - u_hist[2];
    const double U = 0.0 + (phi[3] * rho[3]) * d0 + (phi[4] * rho[4]) * d1;
    const double a = phi[2];
    const double expected = ((((yd - y) - Y) - U) * (rho[2] * a)) / (0.02 + a * a) + u_hist[0];
    EXPECT_EQ(law.compute(phi, y_hist, u_hist, y, yd), expected);
}

TEST(FfdlControlLaw, TooShortVectorsThrow) {
    FfdlControlLaw law(orders(1, 2));
    const Vec phi{0.5, 0.5, 0.5};
    const Vec y_hist{0.0, 0.0};
    const Vec u_hist{0.0, 0.0, 0.0};
    EXPECT_NO_THROW(law.compute(phi, y_hist, u_hist, 0.0, 1.0));
    EXPECT_THROW(law.compute(Vec{0.5, 0.5}, y_hist, u_hist, 0.0, 1.0), PreconditionError);
    EXPECT_THROW(law.compute(phi, Vec{}, u_hist, 0.0, 1.0), PreconditionError);
    EXPECT_THROW(law.compute(phi, y_hist, Vec{0.0}, 0.0, 1.0), PreconditionError);
    // Two weights are too few for three coefficients. The empty vector further down still counts
    // as set, so it fails as well instead of falling back to the scalar rho.
    law.set_rho_vector(Vec{1.0, 1.0});
    EXPECT_THROW(law.compute(phi, y_hist, u_hist, 0.0, 1.0), PreconditionError);
    law.set_rho_vector(Vec{});
    EXPECT_THROW(law.compute(phi, y_hist, u_hist, 0.0, 1.0), PreconditionError);
}

TEST(PfdlControlLaw, TooShortVectorsThrow) {
    const PfdlControlLaw law(orders(0, 2));
    EXPECT_THROW(law.compute(Vec{}, Vec{0.0, 0.0, 0.0}, 0.0, 1.0), PreconditionError);
    EXPECT_THROW(law.compute(Vec{0.5}, Vec{0.0}, 0.0, 1.0), PreconditionError);
    // A one-value estimate pairs with no older increment, so two inputs suffice although l_u is 2.
    // An empty estimate has no leading coefficient and is refused.
    EXPECT_NO_THROW(law.compute(Vec{0.5}, Vec{0.0, 0.0}, 0.0, 1.0));
}

}  // namespace
}  // namespace ovik::siso::detail
