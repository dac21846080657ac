/*
 * Checks how an estimator turns an increment vector and an output increment into a new coefficient
 * estimate. Each estimator holds a current vector, phi_hat, and a reset vector, phi_init. An
 * update forms a candidate by normalised projection, then either keeps it or falls back to the
 * reset vector when the increment is too small, the candidate is too small or its tested
 * coefficient changes sign. propose followed by commit splits that step in two. Expected values
 * are compared as exact doubles, so the inputs are chosen to give the same rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ovik/error.hpp"
#include "ovik/detail/siso_estimator.hpp"

namespace ovik::siso::detail {
namespace {

using Vec = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// std::span has no operator==, so results are copied into a vector before EXPECT_EQ.
Vec to_vec(std::span<const double> v) { return Vec(v.begin(), v.end()); }

Config orders(std::uint64_t l_y, std::uint64_t l_u) {
    Config c = default_config(Form::Cfdl);
    c.l_y = l_y;
    c.l_u = l_u;
    return c;
}

TEST(PfdlEstimator, StartsWithInitialPhiInBothVectors) {
    Config c = orders(0, 3);
    c.initial_phi = 0.7;
    const PfdlEstimator est(c);
    EXPECT_EQ(est.phi_hat(), (Vec{0.7, 0.7, 0.7}));
    EXPECT_EQ(est.phi_init(), (Vec{0.7, 0.7, 0.7}));
}

TEST(FfdlEstimator, LengthIsBothOrders) {
    const FfdlEstimator est(orders(2, 3));
    EXPECT_EQ(est.phi_hat().size(), 5u);
}

TEST(PfdlEstimator, AcceptedStepIsTheNormalisedProjection) {
    PfdlEstimator est(orders(0, 1));
    // The prediction error is 2 - 0.5 = 1.5, and dividing by 1 + 1 gives a gain of 0.75, hence
    // 1.25. The operations are spelled out in this order because the comparison allows no
    // tolerance.
    const double g = ((2.0 - 0.5 * 1.0) * 1.0) / (1.0 + 1.0);
    EXPECT_EQ(to_vec(est.update(Vec{1.0}, 2.0)), (Vec{1.0 * g + 0.5}));
    EXPECT_EQ(est.phi_hat(), (Vec{1.25}));
    EXPECT_EQ(est.phi_init(), (Vec{0.5}));
}

// One table for the three reset tests and the sign classes: each row starts from
// phi_hat = phi_init = `start` with the given eps.
struct ResetCase {
    const char* name;
    Vec start;
    double eps;
    Vec delta_h;
    double delta_y;
    Vec expected;
};

// Both thresholds are inclusive: a norm or candidate equal to eps resets. In sign_change the
// candidate is 0.5 + (-2 - 0.5) / 2 = -0.75, which disagrees with the reset value 0.5. A NaN
// compares false against eps, so only the sign test can stop it.
const ResetCase kPfdlResetCases[] = {
    {"increment_too_small", {0.5, 0.5}, 1e-5, {0.0, 0.0}, 3.0, {0.5, 0.5}},
    {"increment_norm_exactly_eps", {0.5}, 0.5, {0.5}, 3.0, {0.5}},
    // delta_h 2, delta_y 2.875 makes the candidate exactly 1.25.
    {"candidate_exactly_eps", {0.5}, 1.25, {2.0}, 2.875, {0.5}},
    {"candidate_just_above_eps", {0.5}, 1.2499, {2.0}, 2.875, {1.25}},
    {"sign_change", {0.5}, 1e-5, {1.0}, -2.0, {0.5}},
    {"negative_zero_is_non_negative", {-0.0}, 1e-5, {1.0}, 0.6, {0.3}},
    {"negative_candidate_against_negative_zero", {-0.0}, 1e-5, {1.0}, -0.6, {-0.0}},
    {"both_negative_accepted", {-0.5}, 1e-5, {1.0}, -2.0, {-1.25}},
    {"nan_candidate_is_negative_class", {0.5}, 1e-5, {1.0}, kNaN, {0.5}},
    {"nan_increment_passes_first_tests", {0.5}, 1e-5, {kNaN}, 1.0, {0.5}},
};

TEST(PfdlEstimator, ResetRule) {
    for (const ResetCase& tc : kPfdlResetCases) {
        SCOPED_TRACE(tc.name);
        Config c = orders(0, tc.start.size());
        c.eps = tc.eps;
        PfdlEstimator est(c);
        // This sets the reset vector too, so a row's start is also what a failed test returns.
        est.set_phi_hat(tc.start);
        const Vec result = to_vec(est.update(tc.delta_h, tc.delta_y));
        ASSERT_EQ(result.size(), tc.expected.size());
        for (std::size_t i = 0; i < result.size(); ++i) {
            EXPECT_EQ(result[i], tc.expected[i]);
            // 0.0 == -0.0 holds, so the equality check alone would miss a lost sign on zero.
            EXPECT_EQ(std::signbit(result[i]), std::signbit(tc.expected[i]));
        }
    }
}

TEST(PfdlEstimator, NanCandidateWithNegativeResetVectorIsAccepted) {
    PfdlEstimator est(orders(0, 1));
    est.set_phi_hat(Vec{-0.5});
    est.update(Vec{1.0}, kNaN);
    ASSERT_EQ(est.phi_hat().size(), 1u);
    // NaN falls in the negative class, which agrees with -0.5, so no test rejects it. It never
    // equals itself, hence isnan.
    EXPECT_TRUE(std::isnan(est.phi_hat()[0]));
}

TEST(PfdlEstimator, ResetRestoresTheResetVectorNotThePreviousEstimate) {
    PfdlEstimator est(orders(0, 1));
    est.update(Vec{1.0}, 2.0);
    ASSERT_EQ(est.phi_hat(), (Vec{1.25}));
    // A zero increment forces the fallback: 0.5 comes back, not the 1.25 accepted just before.
    est.update(Vec{0.0}, 2.0);
    EXPECT_EQ(est.phi_hat(), (Vec{0.5}));
}

TEST(FfdlEstimator, TestsOnlyTheNewestInputCoefficient) {
    const Vec start{0.5, 0.5, 0.5};
    FfdlEstimator est(orders(1, 2));
    // The output coefficient (index 0) changes sign and is kept.
    EXPECT_EQ(to_vec(est.update(Vec{1.0, 0.0, 0.0}, -2.0)), (Vec{-0.75, 0.5, 0.5}));
    // The newest input coefficient (index 1) changes sign: back to the reset vector.
    est.reset();
    EXPECT_EQ(to_vec(est.update(Vec{0.0, 1.0, 0.0}, -2.0)), start);
}

TEST(PfdlEstimator, SetPhiHatReplacesBothVectors) {
    PfdlEstimator est(orders(0, 2));
    est.set_phi_hat(Vec{0.2, 0.3});
    EXPECT_EQ(est.phi_init(), (Vec{0.2, 0.3}));
    est.update(Vec{1.0, 0.0}, 1.0);
    // The previous update moved the estimate to {0.6, 0.3}; this reset shows that the vector given
    // to set_phi_hat was kept for it.
    est.update(Vec{0.0, 0.0}, 1.0);
    EXPECT_EQ(est.phi_hat(), (Vec{0.2, 0.3}));
    est.set_phi_hat(Vec{0.9, 0.9});
    est.update(Vec{1.0, 0.0}, 5.0);
    est.reset();
    EXPECT_EQ(est.phi_hat(), (Vec{0.9, 0.9}));
}

TEST(PfdlEstimator, ShortIncrementShortensAcceptedEstimateAndResetRestoresFullLength) {
    PfdlEstimator est(orders(0, 1));
    est.set_phi_hat(Vec{0.5, 0.5, 0.5});
    EXPECT_EQ(to_vec(est.update(Vec{1.0}, 2.0)), (Vec{1.25}));
    // The fallback copies the whole reset vector, so the length goes from one back to three.
    EXPECT_EQ(to_vec(est.update(Vec{0.0}, 2.0)), (Vec{0.5, 0.5, 0.5}));
}

TEST(PfdlEstimator, ProposalIsInvisibleUntilCommitted) {
    PfdlEstimator est(orders(0, 1));
    EXPECT_EQ(to_vec(est.propose(Vec{1.0}, 2.0)), (Vec{1.25}));
    EXPECT_EQ(est.phi_hat(), (Vec{0.5}));
    est.commit();
    EXPECT_EQ(est.phi_hat(), (Vec{1.25}));
}

TEST(PseudoGradientEstimator, TooShortVectorsThrowAndChangeNothing) {
    // Empty estimate: fine while the increment is too small, refused once the rule needs c[0].
    PfdlEstimator pfdl(orders(0, 1));
    pfdl.set_phi_hat(Vec{});
    // The small-increment test comes first and returns the empty reset vector without indexing it.
    EXPECT_TRUE(pfdl.update(Vec{0.0}, 1.0).empty());
    EXPECT_THROW(pfdl.update(Vec{1.0}, 1.0), PreconditionError);

    // Estimate shorter than the tested index l_y.
    FfdlEstimator ffdl(orders(2, 1));
    ffdl.set_phi_hat(Vec{0.5});
    // With l_y = 2 the tested coefficient is index 2, beyond the single element held.
    EXPECT_THROW(ffdl.update(Vec{1.0, 1.0, 1.0}, 1.0), PreconditionError);
    EXPECT_EQ(ffdl.phi_hat(), (Vec{0.5}));

    // Reset vector too short for the sign test.
    FfdlEstimator short_init(orders(1, 1));
    short_init.set_phi_init(Vec{0.5});
    // Candidate index 1 is 1.25 and passes the eps test, so the sign test needs phi_init[1], which
    // is absent. The throw must leave phi_hat as it was.
    EXPECT_THROW(short_init.update(Vec{0.0, 1.0}, 2.0), PreconditionError);
    EXPECT_EQ(short_init.phi_hat(), (Vec{0.5, 0.5}));
    short_init.set_phi_init(Vec{0.5, 0.5});
    EXPECT_EQ(to_vec(short_init.update(Vec{0.0, 1.0}, 2.0)), (Vec{0.5, 1.25}));
}

}  // namespace
}  // namespace ovik::siso::detail
