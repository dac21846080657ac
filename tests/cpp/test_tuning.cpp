/*
 * Checks the functions that turn PID gains, step-response data or critical-oscillation data into
 * starting values for PFDL controllers and step factors for FFDL controllers. Expected results are
 * either formulas written with a fixed grouping and compared exactly, or hand-worked decimals
 * compared within a small tolerance. Refusals are listed in tables that also pin which error wins
 * when several inputs are bad. The last tests install results into real controllers and check that
 * they survive a reset and that a refused call changes nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ovik/tuning.hpp"

namespace ovik {
namespace {

using Vec = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The assertion returns from this helper before error() is read on a result that holds a value. It
// leaves only the helper, so a table loop goes on to its next row.
void expect_error(const TuningResult& r, ErrorKind error) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), error);
}

// ---- PFDL initial values ----

TEST(PidToPfdl, EachOrder) {
    // With gain 2, ti 4, td 1 and ts 0.5 the three terms are −(2·0.5)/4 = −0.25, 2·(0.5 + 1)/0.5 =
    // 6 and −(2·1)/0.5 = −4. Order 2 keeps the first two, while order 1 uses a different rule and
    // returns the negated gain. These values are exact in binary, so plain equality works.
    EXPECT_EQ(pid_to_pfdl(2.0, 4.0, 1.0, 0.5, 3).value(), (Vec{-0.25, 6.0, -4.0}));
    EXPECT_EQ(pid_to_pfdl(2.0, 4.0, 1.0, 0.5, 2).value(), (Vec{-0.25, 6.0}));
    EXPECT_EQ(pid_to_pfdl(2.0, 4.0, 1.0, 0.5, 1).value(), (Vec{-2.0}));
}

TEST(PidToPfdl, ZeroAndNegativeGains) {
    const Vec zero = pid_to_pfdl(0.0, 1.0, 0.0, 0.1, 1).value();
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_EQ(zero[0], 0.0);
    // Negating a zero gain gives −0.0, which compares equal to 0.0, so the sign bit has to be
    // checked separately.
    EXPECT_TRUE(std::signbit(zero[0]));
    // The gain is negated before it is multiplied, so n is 2 and the expected values are 0.25, −6
    // and 4, the opposite signs of a positive gain's result.
    const double n = -(-2.0);
    EXPECT_EQ(pid_to_pfdl(-2.0, 4.0, 1.0, 0.5, 3).value(),
              (Vec{(n * 0.5) / 4.0, (-2.0 * (1.0 + 0.5)) / 0.5, (n * 1.0) / 0.5}));
}

// One row of an error table. The result is computed while the table is being built, so the loop
// only compares, and the name identifies a failing row in the trace.
struct ErrorCase {
    const char* name;
    TuningResult result;
    ErrorKind error;
};

TEST(PfdlInitialValues, ErrorsAndTheirPrecedence) {
    // The rows named "before_inputs" pass a bad order together with bad scalars, so they fail if
    // the scalars are checked first.
    const ErrorCase cases[] = {
        {"order_zero", pid_to_pfdl(2.0, 4.0, 1.0, 0.5, 0), ErrorKind::UnsupportedTuningOrder},
        {"order_four", pid_to_pfdl(2.0, 4.0, 1.0, 0.5, 4), ErrorKind::UnsupportedTuningOrder},
        {"order_before_inputs", pid_to_pfdl(1.0, 0.0, -1.0, 0.0, 5), ErrorKind::UnsupportedTuningOrder},
        {"zn_order_before_inputs", zn_response_to_pfdl(0.0, 0.0, 0.0, 0.0, 0), ErrorKind::UnsupportedTuningOrder},
        {"critical_order_before_inputs", critical_proportional_to_pfdl(0.0, 0.0, 0.0, 4),
         ErrorKind::UnsupportedTuningOrder},
        {"negative_td", pid_to_pfdl(1.0, 1.0, -0.1, 0.1, 3), ErrorKind::InvalidTuningParameter},
        {"zero_ti", pid_to_pfdl(1.0, 0.0, 0.0, 0.1, 3), ErrorKind::InvalidTuningParameter},
        {"zero_ts", pid_to_pfdl(1.0, 1.0, 0.0, 0.0, 3), ErrorKind::InvalidTuningParameter},
        {"zn_zero_k", zn_response_to_pfdl(0.0, 1.0, 1.0, 0.5, 3), ErrorKind::InvalidTuningParameter},
        {"zn_negative_tau", zn_response_to_pfdl(1.0, -1.0, 1.0, 0.5, 3), ErrorKind::InvalidTuningParameter},
        {"zn_zero_delay", zn_response_to_pfdl(1.0, 1.0, 0.0, 0.5, 3), ErrorKind::InvalidTuningParameter},
        {"zn_zero_ts", zn_response_to_pfdl(1.0, 1.0, 1.0, 0.0, 3), ErrorKind::InvalidTuningParameter},
        {"critical_zero_ku", critical_proportional_to_pfdl(0.0, 2.0, 0.5, 3), ErrorKind::InvalidTuningParameter},
        {"critical_negative_tu", critical_proportional_to_pfdl(5.0, -2.0, 0.5, 3), ErrorKind::InvalidTuningParameter},
        {"critical_zero_ts", critical_proportional_to_pfdl(5.0, 2.0, 0.0, 3), ErrorKind::InvalidTuningParameter},
    };
    for (const ErrorCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        expect_error(tc.result, tc.error);
    }
    // A zero td is accepted, unlike a zero ti or ts: td is only ever a numerator, and zero simply
    // removes the derivative part.
    EXPECT_TRUE(pid_to_pfdl(1.0, 1.0, 0.0, 0.1, 3).has_value());
}

TEST(PfdlInitialValues, ResponseCurveAndCriticalRules) {
    // The inputs k 1.2, tau 1 and delay 1 give gain 1.2/1.2 = 1, ti 2 and td 0.5. At ts 0.5 this
    // yields −0.25, 2 and −1, as the tolerance checks below confirm.
    EXPECT_EQ(zn_response_to_pfdl(1.2, 1.0, 1.0, 0.5, 3).value(),
              pid_to_pfdl(1.2 / ((1.2 * 1.0) / 1.0), 1.0 + 1.0, 1.0 * 0.5, 0.5, 3).value());
    const Vec zn = zn_response_to_pfdl(1.2, 1.0, 1.0, 0.5, 3).value();
    ASSERT_EQ(zn.size(), 3u);
    EXPECT_NEAR(zn[0], -0.25, 1e-15);
    EXPECT_NEAR(zn[1], 2.0, 1e-15);
    EXPECT_NEAR(zn[2], -1.0, 1e-15);
    const Vec critical = critical_proportional_to_pfdl(5.0, 2.0, 0.5, 3).value();
    // From ku 5 and tu 2 the rule gives gain 3, ti 1 and td 0.25, and so −3·0.5/1 = −1.5,
    // 3·0.75/0.5 = 4.5 and −3·0.25/0.5 = −1.5.
    EXPECT_EQ(critical, pid_to_pfdl(5.0 * 0.6, 0.5 * 2.0, 2.0 * 0.125, 0.5, 3).value());
    ASSERT_EQ(critical.size(), 3u);
    EXPECT_NEAR(critical[0], -1.5, 1e-15);
    EXPECT_NEAR(critical[1], 4.5, 1e-15);
    EXPECT_NEAR(critical[2], -1.5, 1e-15);
}

TEST(PfdlInitialValues, NanPassesAndPropagates) {
    // NaN is not refused as an out-of-range input. The chosen arguments reach all three terms,
    // which is why each element must be NaN; a NaN ti given directly would affect the first term
    // only.
    for (const TuningResult& r : {pid_to_pfdl(kNaN, 4.0, 1.0, 0.5, 3), pid_to_pfdl(2.0, 4.0, 1.0, kNaN, 3),
                                  zn_response_to_pfdl(kNaN, 1.0, 1.0, 0.5, 3),
                                  critical_proportional_to_pfdl(5.0, kNaN, 0.5, 3)}) {
        ASSERT_TRUE(r.has_value());
        for (const double x : *r) EXPECT_TRUE(std::isnan(x));
    }
}

// ---- FFDL step factors ----

siso::FfdlController ffdl(std::uint64_t l_y, std::uint64_t l_u, double lambda = 0.25, double initial_phi = 1.0) {
    siso::Config c = siso::default_config(Form::Cfdl);
    c.l_y = l_y;
    c.l_u = l_u;
    c.lambda = lambda;
    c.initial_phi = initial_phi;
    return siso::FfdlController::create(c).value();
}

// Orders (1, 1) select the two-factor rule. With X = 1.25 and g = 0.5 the response-curve factors
// are 1.25·0.9/0.5 = 2.25 and 1.25·0.45/(3·0.5) = 0.375.
TEST(FfdlTuning, PiFactors) {
    const auto c = ffdl(1, 1);
    // h, X and g are the names the tuning rules give these terms.
    const double X = 1.0 * 1.0 + 0.25;
    const double g = (1.0 * 1.0) / 2.0;
    EXPECT_EQ(ffdl_zn_tuning(c, 1.0, 2.0, 1.0, 0.5).value(),
              (Vec{(X * 0.9) / ((1.0 * 1.0) * g), (X * (0.5 * 0.9)) / ((1.0 * (1.0 * 3.0)) * g)}));
    EXPECT_EQ(ffdl_zn_tuning(c, 1.0, 2.0, 1.0, 0.5).value(), (Vec{2.25, 0.375}));
    const Vec critical = ffdl_critical_tuning(c, 2.0, 1.0, 0.5).value();
    EXPECT_EQ(critical, (Vec{((2.0 * 0.45) * X) / (1.0 * 1.0), (X * (0.5 * (2.0 * 0.45))) / (1.0 * (1.0 * 0.83))}));
    EXPECT_EQ(critical[0], 1.125);
    // The divisor 0.83 has no exact binary form, so this hand-worked value is compared within a
    // tolerance.
    EXPECT_NEAR(critical[1], 1.25 * 0.45 / 0.83, 1e-12);
}

// Orders (2, 1) select the three-factor rule. The first response-curve factor is 1.25·(0.5/0.5 +
// 1)·1.2/0.5 = 6, and the first critical one is 1.25·2·(0.125/0.5 + 1)·0.6 = 1.875.
TEST(FfdlTuning, PidFactors) {
    const auto c = ffdl(2, 1);
    const Vec zn = ffdl_zn_tuning(c, 1.0, 2.0, 1.0, 0.5).value();
    ASSERT_EQ(zn.size(), 3u);
    EXPECT_NEAR(zn[0], 6.0, 1e-12);
    EXPECT_NEAR(zn[1], -3.0, 1e-12);
    EXPECT_NEAR(zn[2], 0.75, 1e-12);
    const Vec critical = ffdl_critical_tuning(c, 2.0, 1.0, 0.5).value();
    ASSERT_EQ(critical.size(), 3u);
    EXPECT_NEAR(critical[0], 1.875, 1e-12);
    EXPECT_NEAR(critical[1], -0.375, 1e-12);
    EXPECT_NEAR(critical[2], 1.5, 1e-12);
}

TEST(FfdlTuning, GroupingFollowsTheRulesExactly) {
    // Uneven values make rounding visible: regrouping a product or quotient can change the last
    // bits even where the algebra is the same, and the exact comparisons would then fail. Unequal
    // estimate components also expose a mixed-up index.
    auto c = ffdl(2, 1, 0.3);
    const Vec phi{0.7, -0.3, 1.1};
    ASSERT_TRUE(c.set_phi_hat(phi));
    const double k = 1.3, tau = 2.9, td = 0.7, ts = 0.11, ku = 3.1, tu = 1.7;
    // The last component of the estimate serves as h and enters all three factors, while phi[0]
    // and phi[1] each divide just one of the first two.
    const double h = phi[2];
    const double X = h * h + 0.3;
    const double g = (k * td) / tau;
    EXPECT_EQ(ffdl_zn_tuning(c, k, tau, td, ts).value(),
              (Vec{(X * (((0.5 * td) / ts + 1.0) * 1.2)) / (g * (h * phi[0])),
                   (X * (td * (-0.6))) / (g * ((ts * h) * phi[1])), (X * (ts * 0.6)) / ((h * g) * td)}));
    EXPECT_EQ(ffdl_critical_tuning(c, ku, tu, ts).value(),
              (Vec{(X * (ku * (((0.125 * tu) / ts + 1.0) * 0.6))) / (h * phi[0]),
                   (X * (ku * (tu * (-3.0)))) / (((40.0 * ts) * h) * phi[1]), (X * (ts * (ku * 1.2))) / (h * tu)}));
    // tau and time_delay are not interchangeable.
    EXPECT_NE(ffdl_zn_tuning(c, k, td, tau, ts).value(), ffdl_zn_tuning(c, k, tau, td, ts).value());
}

TEST(FfdlTuning, ErrorsInCheckOrder) {
    auto zero_component = ffdl(1, 1);
    // The setter accepts −0.0, but tuning must refuse it: it compares equal to zero, and the
    // factors divide by the components.
    ASSERT_TRUE(zero_component.set_phi_hat(Vec{-0.0, 1.0}));
    auto wrong_length = ffdl(1, 1);
    // Orders (1, 1) call for two components, and the unchecked setter lets three in, so the tuning
    // function has to check the length itself.
    wrong_length.set_phi_hat_unchecked(Vec{1.0, 1.0, 1.0});
    // The first rows cover unsupported orders, with l_u 2 or l_y 0 or 3. The row with l_y 3 and
    // all-zero scalars shows that the order is judged first.
    const ErrorCase cases[] = {
        {"default_orders", ffdl_zn_tuning(ffdl(1, 2), 1.0, 2.0, 1.0, 0.5), ErrorKind::UnsupportedTuningOrder},
        {"l_y_zero", ffdl_critical_tuning(ffdl(0, 1), 2.0, 1.0, 0.5), ErrorKind::UnsupportedTuningOrder},
        {"l_y_three", ffdl_zn_tuning(ffdl(3, 1), 1.0, 2.0, 1.0, 0.5), ErrorKind::UnsupportedTuningOrder},
        {"order_before_scalars", ffdl_zn_tuning(ffdl(3, 1), 0.0, 0.0, 0.0, 0.0), ErrorKind::UnsupportedTuningOrder},
        {"zero_k", ffdl_zn_tuning(ffdl(1, 1), 0.0, 2.0, 1.0, 0.5), ErrorKind::InvalidTuningParameter},
        {"negative_ts", ffdl_critical_tuning(ffdl(2, 1), 2.0, 1.0, -0.5), ErrorKind::InvalidTuningParameter},
        {"zero_initial_phi", ffdl_zn_tuning(ffdl(1, 1, 0.25, 0.0), 1.0, 2.0, 1.0, 0.5), ErrorKind::InvalidTuningParameter},
        {"negative_zero_component", ffdl_critical_tuning(zero_component, 2.0, 1.0, 0.5), ErrorKind::InvalidTuningParameter},
        {"wrong_estimate_length", ffdl_zn_tuning(wrong_length, 1.0, 2.0, 1.0, 0.5), ErrorKind::InvalidTuningParameter},
    };
    for (const ErrorCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        expect_error(tc.result, tc.error);
    }
    // NaN is not equal to zero, so a NaN component or gain is accepted, matching the PFDL
    // functions above.
    auto nan_component = ffdl(1, 1);
    ASSERT_TRUE(nan_component.set_phi_hat(Vec{kNaN, 1.0}));
    EXPECT_TRUE(ffdl_zn_tuning(nan_component, 1.0, 2.0, 1.0, 0.5).has_value());
    EXPECT_TRUE(ffdl_zn_tuning(ffdl(1, 1), kNaN, 2.0, 1.0, 0.5).has_value());
}

TEST(ApplyFfdlTuning, InstallsTheComputedFactors) {
    auto c = ffdl(1, 1);
    const Vec zn = ffdl_zn_tuning(c, 1.0, 2.0, 1.0, 0.5).value();
    ASSERT_TRUE(apply_ffdl_zn_tuning(c, 1.0, 2.0, 1.0, 0.5).has_value());
    EXPECT_EQ(c.rho_vector(), zn);
    // The installed factors must outlive a reset; they are part of the controller's setup, not of
    // its running state.
    c.reset();
    EXPECT_EQ(c.rho_vector(), zn);
    // A zero ku is refused, and the factors from the earlier successful call must still be in
    // place afterwards.
    const auto failed = apply_ffdl_critical_tuning(c, 0.0, 1.0, 0.5);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), ErrorKind::InvalidTuningParameter);
    EXPECT_EQ(c.rho_vector(), zn);
    ASSERT_TRUE(apply_ffdl_critical_tuning(c, 2.0, 1.0, 0.5).has_value());
    EXPECT_EQ(c.rho_vector(), ffdl_critical_tuning(c, 2.0, 1.0, 0.5).value());
    // Installing a factor vector leaves the scalar rho in the configuration at its default of 0.1.
    EXPECT_EQ(c.config().rho, 0.1);
}

TEST(ApplyPfdlInitialGuess, ReplacesEstimateAndResetVector) {
    siso::Config config = siso::default_config(Form::Cfdl);
    config.l_u = 2;
    auto c = siso::PfdlController::create(config).value();
    // One value for an l_u of 2 is the wrong length, so the call is refused and the estimate keeps
    // its default {0.5, 0.5}.
    const auto refused = apply_pfdl_initial_guess(c, Vec{0.3});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ErrorKind::InvalidTuningParameter);
    EXPECT_EQ(c.phi_hat(), (Vec{0.5, 0.5}));
    ASSERT_TRUE(apply_pfdl_initial_guess(c, Vec{0.3, -0.1}).has_value());
    EXPECT_EQ(c.phi_hat(), (Vec{0.3, -0.1}));
    // The update gives the estimate a chance to move, so the reset has to bring back the installed
    // guess rather than the default one.
    c.update(1.0, 2.0);
    c.reset();
    EXPECT_EQ(c.phi_hat(), (Vec{0.3, -0.1}));
}

}  // namespace
}  // namespace ovik
