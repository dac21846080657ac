// The multi-loop controllers through their public interface.
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovik/error.hpp"
#include "ovik/mimo.hpp"

namespace ovik::mimo {
namespace {

using Vector = std::vector<double>;

// Checked at compile time: std::declval supplies a Controller without building one, so dropping
// noexcept from any of these three calls stops the build instead of failing a test.
static_assert(noexcept(std::declval<Controller&>().reset()) && noexcept(std::declval<const Controller&>().eta()) &&
              noexcept(std::declval<Controller&>().set_initial_phi(0.5)));

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Expected values below are written to six decimals, so rounding alone can put them up to 5e-7
// off; 1e-6 leaves room for that. Tests that claim identical stepping use EXPECT_EQ instead.
constexpr double kSixPlaces = 1e-6;

Vector vec(std::initializer_list<double> values) { return Vector(values); }

// Rows first, as written on paper.
Matrix mat2(double a, double b, double c, double d) {
    Matrix m(2, 2);
    m(0, 0) = a;
    m(0, 1) = b;
    m(1, 0) = c;
    m(1, 1) = d;
    return m;
}

Matrix scaled_identity(std::size_t n, double value) { return Matrix::identity(n, value); }

// The size check is fatal because the loop indexes both vectors by actual's size; a shorter
// expected vector would otherwise be read past its end.
void expect_near(const Vector& actual, const Vector& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], kSixPlaces) << "at " << i;
}

void expect_near(const Matrix& actual, const Matrix& expected) {
    ASSERT_EQ(actual.rows(), expected.rows());
    ASSERT_EQ(actual.cols(), expected.cols());
    for (std::size_t i = 0; i < actual.rows(); ++i) {
        for (std::size_t j = 0; j < actual.cols(); ++j) {
            EXPECT_NEAR(actual(i, j), expected(i, j), kSixPlaces) << "at " << i << "," << j;
        }
    }
}

// Builds through the same fallible create the callers use and moves the controller out of the
// returned expected. Tests that expect creation to fail call create directly.
template <class Controller>
Controller make(const Config& config) {
    auto created = Controller::create(config);
    EXPECT_TRUE(created.has_value());
    return std::move(*created);
}

template <class Controller>
Controller make_default(Form form, std::size_t dim = 2) {
    return make<Controller>(default_config(dim, form));
}

// The first two outputs are multiples of (1, -2), like the target, so the second step's estimate
// stays symmetric. The third, (0.3, -0.5), is not, and makes the off-diagonal entries differ. The
// first output is zero, which leaves the estimator nothing to learn from on that step.
const Vector kYd = vec({1.0, -2.0});
const Vector kTrajectory[] = {vec({0.0, 0.0}), vec({0.1, -0.2}), vec({0.3, -0.5})};

// ---- compact form

TEST(MimoCfdl, TwoStepsFromTheDefaults) {
    auto controller = make_default<CfdlController>(Form::Cfdl);
    // From the estimate 0.5 I, the first input is 0.5 * 0.5 * 1 / (0.02 + 0.5) = 0.25 / 0.52 =
    // 25/52. The 0.5 in the divisor is the sum of the squared entries of 0.5 I; the second loop's
    // error is -2 and gives -25/26.
    expect_near(controller.update(kTrajectory[0], kYd), vec({25.0 / 52.0, -25.0 / 26.0}));
    EXPECT_EQ(controller.phi(), scaled_identity(2, 0.5));
    // The input comes from the estimate held before the call: the error is now 0.9, and 0.480769 +
    // 0.9 * 0.25 / 0.52 = 0.913462 still uses 0.5 I. The refreshed estimate first shows in phi()
    // afterwards.
    expect_near(controller.update(kTrajectory[1], kYd), vec({0.913462, -1.826923}));
    // The prediction error is 0.1 - 0.5 * 0.480769 = -0.140385 and the divisor is 1 + |du|^2 =
    // 2.155695, so the first entry becomes 0.5 - 0.140385 * 0.480769 / 2.155695 = 0.468691.
    expect_near(controller.phi(), mat2(0.468691, 0.062618, 0.062618, 0.374764));
}

TEST(MimoCfdl, SmallIncrementResetsToTheResetMatrix) {
    auto controller = make_default<CfdlController>(Form::Cfdl);
    controller.update(kTrajectory[0], kYd);
    EXPECT_TRUE(controller.set_phi(mat2(0.7, 0.1, 0.2, 0.6)));
    // The increment judged is the one this very step produces, not the earlier one of (25/52,
    // -25/26), which was large. The input therefore holds while the estimate falls back in the
    // same call.
    const Vector u = controller.update(kYd, kYd);  // no error, so no increment
    expect_near(u, vec({25.0 / 52.0, -25.0 / 26.0}));
    EXPECT_EQ(controller.phi(), scaled_identity(2, 0.5));
}

// With a zero estimate the control law has no gain, so no error moves the input, and a reset only
// brings back zero. Exact comparison shows that u0 is held without any drift.
TEST(MimoCfdl, ZeroInitialPhiHoldsTheInputAtU0) {
    Config config = default_config(2, Form::Cfdl);
    config.initial_phi = 0.0;
    config.u0 = 0.25;
    auto controller = make<CfdlController>(config);
    for (const Vector& y : kTrajectory) {
        EXPECT_EQ(controller.update(y, kYd), Vector(2, 0.25));
        EXPECT_EQ(controller.phi(), Matrix(2, 2));
    }
}

// The norm is the root of the sum of squares and the bound itself is allowed: diag(3, 4) gives
// exactly 5 and is kept, while 4.001 gives about 5.0008 and is reset. Both determinants are
// positive, so the sign test cannot be what resets.
TEST(MimoCfdl, NormAboveMUpperResets) {
    for (const auto& [phi, kept] : {std::pair{mat2(3.0, 0.0, 0.0, 4.0), true}, {mat2(3.0, 0.0, 0.0, 4.001), false}}) {
        auto controller = make_default<CfdlController>(Form::Cfdl);
        controller.set_m_upper(5.0);
        EXPECT_TRUE(controller.set_phi(phi));
        controller.update(kTrajectory[0], kYd);  // zero history: the update adds nothing
        EXPECT_EQ(controller.phi(), kept ? phi : scaled_identity(2, 0.5));
    }
}

TEST(MimoCfdl, DeterminantSignTest) {
    const Matrix negative_det = mat2(0.5, 0.0, 0.0, -0.5);
    struct Case {
        const char* name;
        double initial_phi;
        Matrix phi;
        bool reset;
    };
    const Case cases[] = {
        {"sign flips against a regular reset matrix", 0.5, negative_det, true},
        {"NaN determinant counts as a flip", 0.5, mat2(kNaN, 0.0, 0.0, 0.5), true},
        {"sign kept", 0.5, mat2(0.6, 0.1, 0.0, 0.4), false},
        {"test skipped when |det(phi_init)| <= eps", 0.003, negative_det, false},
    };
    for (const Case& test : cases) {
        Config config = default_config(2, Form::Cfdl);
        config.initial_phi = test.initial_phi;
        auto controller = make<CfdlController>(config);
        EXPECT_TRUE(controller.set_phi(test.phi));
        controller.update(kTrajectory[0], kYd);  // zero history: the update adds nothing
        if (test.reset) {
            // For the NaN case this comparison also proves that the NaN is gone, since a matrix
            // still holding one would not compare equal.
            EXPECT_EQ(controller.phi(), controller.phi_init()) << test.name;
        } else {
            EXPECT_EQ(controller.phi(), test.phi) << test.name;
        }
    }
}

TEST(MimoCfdl, SetInitialPhiRefreshesTheSignReference) {
    auto controller = make_default<CfdlController>(Form::Cfdl);
    // No reset() follows: the new value already serves as the matrix a reset rule falls back to,
    // although the current estimate is left alone until then.
    controller.set_initial_phi(-0.5);  // det(-0.5 I) = 0.25 > 0
    EXPECT_TRUE(controller.set_phi(mat2(0.5, 0.0, 0.0, -0.5)));
    controller.update(kTrajectory[0], kYd);
    EXPECT_EQ(controller.phi(), scaled_identity(2, -0.5));

    controller.set_initial_phi(0.001);  // det 1e-6 <= eps: the test is off
    // Clears the histories left by the previous update. Without this the next update would have a
    // nonzero input increment to learn from and would change the matrix that is expected back
    // unchanged.
    controller.reset();
    EXPECT_TRUE(controller.set_phi(mat2(0.5, 0.0, 0.0, -0.5)));
    controller.update(kTrajectory[0], kYd);
    EXPECT_EQ(controller.phi(), mat2(0.5, 0.0, 0.0, -0.5));
}

TEST(MimoCfdl, SignTestOnALargerMatrixUsesTheFactorisation) {
    auto controller = make_default<CfdlController>(Form::Cfdl, 5);
    Matrix phi = scaled_identity(5, 0.5);
    // The swap turns the determinant from 0.5^5 = 0.03125 into -0.03125 but leaves the norm at
    // about 1.118, so only the sign test can cause the reset. An elimination that loses track of
    // its row exchanges would miss the flip.
    std::swap(phi(1, 1), phi(2, 1));  // rows 1 and 2 swapped: an odd permutation, negative determinant
    std::swap(phi(1, 2), phi(2, 2));
    EXPECT_TRUE(controller.set_phi(phi));
    controller.update(Vector(5, 0.0), Vector(5, 1.0));
    EXPECT_EQ(controller.phi(), scaled_identity(5, 0.5));
}

TEST(MimoCfdl, NaNDenominatorSkipsTheUpdate) {
    auto controller = make_default<CfdlController>(Form::Cfdl);
    controller.update(kTrajectory[0], kYd);
    controller.set_mu(kNaN);  // NaN d: no update
    controller.update(kTrajectory[1], kYd);
    EXPECT_EQ(controller.phi(), scaled_identity(2, 0.5));
}

// ---- partial form

TEST(MimoPfdl, ThreeStepTrajectory) {
    auto controller = make_default<PfdlController>(Form::Pfdl);
    expect_near(controller.update(kTrajectory[0], kYd), vec({0.480769, -0.961538}));
    // The second layer brakes the compact form's 0.913462 by what the last increment still
    // contributes: 0.5 * 0.5 * 0.5 * 0.480769 / 0.52 = 0.115570, which leaves 0.797892.
    expect_near(controller.update(kTrajectory[1], kYd), vec({0.797892, -1.595784}));
    expect_near(controller.phi()[0], mat2(0.468691, 0.062618, 0.062618, 0.374764));
    // Layer 1 belongs to the older of the two increments, which is still zero at the second step,
    // so it first moves at the third.
    EXPECT_EQ(controller.phi()[1], scaled_identity(2, 0.5));
    expect_near(controller.update(kTrajectory[2], kYd), vec({1.029485, -2.123409}));
    expect_near(controller.phi()[1], mat2(0.473000, 0.054000, 0.072084, 0.355833));
}

// With a single layer there is no older increment to subtract, so both forms must agree to the
// last bit and not merely within a tolerance.
TEST(MimoPfdl, OneLayerStepsLikeTheCompactForm) {
    Config config = default_config(2, Form::Pfdl);
    config.l_u = 1;
    auto partial = make<PfdlController>(config);
    auto compact = make_default<CfdlController>(Form::Cfdl);
    for (const Vector& y : kTrajectory) {
        EXPECT_EQ(partial.update(y, kYd), compact.update(y, kYd));
        EXPECT_EQ(partial.phi()[0], compact.phi());
    }
}

TEST(MimoPfdl, NormRuleResetsOnlyTheLayerOutsideTheBand) {
    auto controller = make_default<PfdlController>(Form::Pfdl);
    const Matrix large = scaled_identity(2, 1e6);
    const Matrix kept = mat2(0.4, 0.1, 0.0, 0.3);
    EXPECT_TRUE(controller.set_phi({large, kept}));
    controller.update(kTrajectory[0], kYd);  // zero history: nothing added, the rule still runs
    EXPECT_EQ(controller.phi()[0], scaled_identity(2, 0.5));
    EXPECT_EQ(controller.phi()[1], kept);

    // Needed to empty the history: the update above stored an increment, which would lift the
    // denominator well above eps even with the tiny mu set next.
    controller.reset();
    controller.set_mu(1e-6);  // d <= eps with an empty history: no update, no rule
    EXPECT_TRUE(controller.set_phi({large, kept}));
    controller.update(kTrajectory[0], kYd);
    EXPECT_EQ(controller.phi()[0], large);
}

// ---- full form

TEST(MimoFfdl, ThreeStepTrajectory) {
    auto controller = make_default<FfdlController>(Form::Ffdl);
    expect_near(controller.update(kTrajectory[0], kYd), vec({0.480769, -0.961538}));
    // The output layer takes off a further 0.5 * 0.5 * 0.5 * 0.1 / 0.52 = 0.024038 from the
    // partial form's 0.797892. It works on the output change of the current step, so it already
    // counts here.
    expect_near(controller.update(kTrajectory[1], kYd), vec({0.773854, -1.547707}));
    expect_near(controller.update(kTrajectory[2], kYd), vec({0.962467, -2.021594}));
    expect_near(controller.psi()[0], mat2(0.492750, 0.014500, 0.018294, 0.463411));
}

// Without output layers the full form must reproduce the partial form exactly, in its inputs and
// in its estimate.
TEST(MimoFfdl, WithoutOutputLayersStepsLikeThePartialForm) {
    Config config = default_config(2, Form::Ffdl);
    config.l_y = 0;
    auto full = make<FfdlController>(config);
    auto partial = make_default<PfdlController>(Form::Pfdl);
    EXPECT_EQ(full.l_y(), 0u);
    for (const Vector& y : kTrajectory) {
        EXPECT_EQ(full.update(y, kYd), partial.update(y, kYd));
        EXPECT_EQ(full.phi(), partial.phi());
    }
}

TEST(MimoFfdl, NewPsiActsOnTheVeryNextInput) {
    auto with_default = make_default<FfdlController>(Form::Ffdl);
    auto with_zero = make_default<FfdlController>(Form::Ffdl);
    EXPECT_TRUE(with_zero.set_psi({Matrix(2, 2)}));
    auto partial = make_default<PfdlController>(Form::Pfdl);
    // Both histories are zero, so only psi[0] dy can tell the inputs apart.
    const Vector y = kTrajectory[1];
    // The first output is already nonzero, so the output change is (0.1, -0.2) against the zero
    // starting output. A zero psi removes that term and leaves the partial form's input, while the
    // default psi keeps it.
    const Vector u_zero_psi = with_zero.update(y, kYd);
    EXPECT_EQ(u_zero_psi, partial.update(y, kYd));
    EXPECT_NE(with_default.update(y, kYd), u_zero_psi);
}

// ---- all forms

template <class Controller>
struct FormOf;
// Ties each controller type to its form and gives one way to read its first input layer, since
// phi() is one matrix in the compact form and a list of layers in the others. For the full form
// this is phi, not psi. A new controller type needs its own specialisation before it can join
// Forms.
template <>
struct FormOf<CfdlController> {
    static constexpr Form value = Form::Cfdl;
    static Matrix leading(const CfdlController& c) { return c.phi(); }
};
template <>
struct FormOf<PfdlController> {
    static constexpr Form value = Form::Pfdl;
    static Matrix leading(const PfdlController& c) { return c.phi()[0]; }
};
template <>
struct FormOf<FfdlController> {
    static constexpr Form value = Form::Ffdl;
    static Matrix leading(const FfdlController& c) { return c.phi()[0]; }
};

template <class Controller>
class EveryForm : public ::testing::Test {
protected:
    // Called through this-> in the typed tests: the fixture is a dependent base there, so the bare
    // name would not be found.
    Controller make_controller(std::size_t dim = 2) { return make_default<Controller>(FormOf<Controller>::value, dim); }
};
using Forms = ::testing::Types<CfdlController, PfdlController, FfdlController>;
TYPED_TEST_SUITE(EveryForm, Forms);

// A dimension of zero is valid: creating, stepping and resetting must all work with empty vectors
// and matrices.
TYPED_TEST(EveryForm, EmptyDimension) {
    auto controller = this->make_controller(0);
    EXPECT_EQ(controller.update(Vector{}, Vector{}).size(), 0u);
    EXPECT_EQ(FormOf<TypeParam>::leading(controller).size(), 0u);
    controller.reset();
    EXPECT_EQ(controller.update(Vector{}, Vector{}).size(), 0u);
}

TYPED_TEST(EveryForm, SetInitialPhiActsAtTheNextReset) {
    auto controller = this->make_controller();
    controller.update(kTrajectory[0], kYd);
    controller.update(kTrajectory[1], kYd);
    const Matrix before = FormOf<TypeParam>::leading(controller);
    // Only the reset matrix changes at once; the running estimate keeps its value until a reset
    // puts the new matrix in place.
    controller.set_initial_phi(2.0);
    EXPECT_EQ(FormOf<TypeParam>::leading(controller), before);
    EXPECT_EQ(controller.phi_init(), scaled_identity(2, 2.0));
    controller.reset();
    EXPECT_EQ(FormOf<TypeParam>::leading(controller), scaled_identity(2, 2.0));
}

// Equality with the very first input shows that reset clears the histories and the previous output
// and input as well as the estimate; anything left over would alter the step.
TYPED_TEST(EveryForm, ResetRestoresTheFirstStep) {
    auto controller = this->make_controller();
    const Vector first = controller.update(kTrajectory[0], kYd);
    controller.update(kTrajectory[1], kYd);
    controller.update(kTrajectory[2], kYd);
    controller.reset();
    EXPECT_EQ(controller.update(kTrajectory[0], kYd), first);
}

TYPED_TEST(EveryForm, WritingU0WaitsForReset) {
    auto controller = this->make_controller();
    auto twin = this->make_controller();
    const Vector first = twin.update(kTrajectory[0], kYd);
    controller.set_u0(5.0);
    EXPECT_EQ(controller.u0(), 5.0);
    EXPECT_EQ(controller.update(kTrajectory[0], kYd), first);
    controller.reset();
    // The increment does not depend on u0, so the whole input shifts by 5. The twin started from
    // u0 = 0, which makes its first input equal to that increment.
    EXPECT_EQ(controller.update(kTrajectory[0], kYd), vec({5.0 + first[0], 5.0 + first[1]}));
}

// Setters keep what they are given, negative values and a lower bound above the upper one
// included. The test only reads the values back and takes no step with them.
TYPED_TEST(EveryForm, SettersStoreUncheckedValues) {
    auto controller = this->make_controller();
    controller.set_eta(5.0);
    controller.set_mu(-1.0);
    controller.set_rho(3.0);
    controller.set_lambda(0.0);
    controller.set_eps(-2.0);
    controller.set_m_upper(-1.0);
    controller.set_m_lower(7.0);
    EXPECT_EQ(controller.eta(), 5.0);
    EXPECT_EQ(controller.mu(), -1.0);
    EXPECT_EQ(controller.rho(), 3.0);
    EXPECT_EQ(controller.lambda(), 0.0);
    EXPECT_EQ(controller.eps(), -2.0);
    EXPECT_EQ(controller.m_upper(), -1.0);
    EXPECT_EQ(controller.m_lower(), 7.0);
    EXPECT_EQ(controller.dim(), 2u);
}

constexpr std::string_view kSizeMismatch =
    "SizeMismatch: a vector or matrix does not fit the controller's dimension or pseudo-orders: ";

TYPED_TEST(EveryForm, WrongSignalSizesAreRefusedNamingTheSignalAndChangeNothing) {
    auto controller = this->make_controller();
    // The twin never sees a bad call. Its equal next step is the evidence that the refusals left
    // no trace in the other controller.
    auto twin = this->make_controller();
    controller.update(kTrajectory[0], kYd);
    twin.update(kTrajectory[0], kYd);
    struct Case {
        Vector y, yd;
        std::string_view sizes;
    };
    const Case wrong[] = {{vec({0.1, -0.2, 0.0}), kYd, "y has 3 values, 2 expected"},
                          {kTrajectory[1], vec({1.0}), "yd has 1 values, 2 expected"},
                          {Vector{}, Vector{}, "y has 0 values, 2 expected"}};
    for (const Case& c : wrong) {
        SCOPED_TRACE(c.sizes);
        const std::string expected = std::string(kSizeMismatch) + std::string(c.sizes);
        // The two entry points report the same refusal differently: try_advance returns the error,
        // while update throws a PreconditionError carrying the same text.
        const auto refused = controller.try_advance(c.y, c.yd);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), ErrorKind::SizeMismatch);
        EXPECT_EQ(refused.error().description(), expected);
        try {
            controller.update(c.y, c.yd);
            ADD_FAILURE() << "no throw";
        } catch (const PreconditionError& error) {
            EXPECT_EQ(error.what(), expected);
        }
    }
    const auto stepped = controller.try_advance(kTrajectory[1], kYd);
    ASSERT_TRUE(stepped.has_value());
    EXPECT_EQ(Vector(stepped->begin(), stepped->end()), twin.update(kTrajectory[1], kYd));
    EXPECT_EQ(FormOf<TypeParam>::leading(controller), FormOf<TypeParam>::leading(twin));
}

// Closes the loop over a coupled first-order plant of two loops; the inputs of every step, and
// how many steps left the leading layer at the reset matrix.
template <class Controller>
std::pair<std::vector<Vector>, int> run(Controller& controller, int steps) {
    std::vector<Vector> inputs;
    int resets = 0;
    Vector y = {0.0, 0.0};
    for (int k = 0; k < steps; ++k) {
        // The target changes halfway, which stirs the loop again after it has begun to settle. For
        // 9 steps, 9 / 2 = 4, so steps 0 to 3 use kYd and 4 to 8 the second target.
        const Vector yd = k < steps / 2 ? kYd : vec({-0.5, 0.5});
        const Vector u = controller.update(y, yd);
        inputs.push_back(u);
        // Compares after the step, so it counts steps that end on the reset matrix, whichever rule
        // put it there.
        if (FormOf<Controller>::leading(controller) == controller.phi_init()) ++resets;
        y = {0.7 * y[0] + 0.4 * u[0] + 0.1 * u[1], 0.6 * y[1] - 0.2 * u[0] + 0.5 * u[1]};
    }
    return {inputs, resets};
}

TYPED_TEST(EveryForm, TheRestoredControllerContinuesAcrossResets) {
    Config config = default_config(2, FormOf<TypeParam>::value);
    // A band the estimates leave, so that the norm rule resets layers on the way.
    config.m_lower = 0.6;
    auto original = make<TypeParam>(config);
    run(original, 9);
    // Changed after creation and before saving, so config() has to report the live values; the
    // restored controller gets them from nowhere else.
    original.set_initial_phi(0.45);
    original.set_eta(0.7);
    auto restored = TypeParam::from_saved(original.config(), original.state()).value();
    EXPECT_EQ(restored.phi_init(), original.phi_init());

    const auto [inputs, resets] = run(original, 300);
    EXPECT_EQ(run(restored, 300).first, inputs);
    // Without a reset during the run, matching inputs would say nothing about whether the reset
    // behaviour was restored too.
    EXPECT_GT(resets, 0) << "the reset rules must fire";
    original.reset();
    restored.reset();
    EXPECT_EQ(run(original, 50), run(restored, 50));
}

TEST(MimoFromSaved, OrdersThenEverySizeAreCheckedBeforeAnythingIsMade) {
    const Config config = default_config(2, Form::Ffdl);
    const Snapshot saved = make<FfdlController>(config).state();
    // Damages a copy, so each case starts from the valid snapshot and shows one fault alone. The
    // change must really make the snapshot invalid, because error() may only be called on a failed
    // result.
    const auto refusal = [&](auto change) {
        Snapshot edited = saved;
        change(edited);
        return FfdlController::from_saved(config, edited).error().description();
    };
    const std::string size(kSizeMismatch);
    EXPECT_EQ(refusal([](Snapshot& s) { s.y_prev.push_back(0.0); }), size + "y_prev has 3 values, 2 expected");
    EXPECT_EQ(refusal([](Snapshot& s) { s.u_prev.clear(); }), size + "u_prev has 0 values, 2 expected");
    EXPECT_EQ(refusal([](Snapshot& s) { s.dy_history.clear(); }), size + "0 output increments given, 1 expected");
    EXPECT_EQ(refusal([](Snapshot& s) { s.du_history.pop_back(); }), size + "1 input increments given, 2 expected");
    EXPECT_EQ(refusal([](Snapshot& s) { s.du_history[1] = {1.0}; }), size + "du_history[1] has 1 values, 2 expected");
    EXPECT_EQ(refusal([](Snapshot& s) { s.psi[0] = Matrix(2, 3); }), size + "layer 0 is 2 x 3, 2 x 2 expected");
    EXPECT_EQ(refusal([](Snapshot& s) { s.phi.push_back(Matrix(2, 2)); }), size + "3 layers given, 2 expected");

    // Orders first: a record whose orders ask for more than memory holds is refused by the
    // snapshot it comes with, before any layer is made.
    Config huge = config;
    huge.l_u = std::size_t{1} << 60;
    EXPECT_EQ(FfdlController::from_saved(huge, saved).error().description(),
              size + "2 input increments given, 1152921504606846976 expected");
    // The record asks for one output layer and two input layers, orders that only the full form of
    // the three accepts.
    EXPECT_EQ(PfdlController::from_saved(config, saved).error(), ErrorKind::OrderMismatch);
    EXPECT_EQ(CfdlController::from_saved(config, saved).error(), ErrorKind::OrderMismatch);
}

TYPED_TEST(EveryForm, DimensionsMemoryCannotHoldAreAnError) {
    // Squaring either size overflows a 64-bit count: 2^33 * 2^33 = 2^66 wraps to 0, which would
    // pass for an empty matrix. Creation has to report OutOfMemory rather than build something too
    // small.
    for (const std::size_t dim : {std::size_t{1} << 40, std::size_t{1} << 33}) {
        const auto created = TypeParam::create(default_config(dim, FormOf<TypeParam>::value));
        ASSERT_FALSE(created.has_value()) << dim;
        EXPECT_EQ(created.error(), ErrorKind::OutOfMemory) << dim;
    }
}

void expect_size_mismatch(const std::expected<void, Error>& result) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ErrorKind::SizeMismatch);
}

TEST(MimoSetPhi, WrongShapesOrCountsAreRefusedAndChangeNothing) {
    const Matrix good = mat2(0.1, 0.2, 0.3, 0.4);

    auto compact = make_default<CfdlController>(Form::Cfdl);
    expect_size_mismatch(compact.set_phi(Matrix(1, 2)));
    expect_size_mismatch(compact.set_phi(Matrix(2, 3)));
    EXPECT_EQ(compact.phi(), scaled_identity(2, 0.5));

    auto partial = make_default<PfdlController>(Form::Pfdl);
    expect_size_mismatch(partial.set_phi({good}));
    // The first layer fits and only the second does not. The estimate checked next must be wholly
    // unchanged, so every layer has to be checked before the first is stored.
    expect_size_mismatch(partial.set_phi({good, Matrix(1, 2)}));
    EXPECT_EQ(partial.phi(), std::vector<Matrix>(2, scaled_identity(2, 0.5)));

    auto full = make_default<FfdlController>(Form::Ffdl);
    expect_size_mismatch(full.set_psi({}));
    // A square matrix of the wrong dimension: being square is not enough, it must match dim.
    expect_size_mismatch(full.set_psi({Matrix(3, 3)}));
    expect_size_mismatch(full.set_phi({good, good, good}));
    EXPECT_EQ(full.psi(), std::vector<Matrix>(1, scaled_identity(2, 0.5)));
    EXPECT_EQ(full.phi(), std::vector<Matrix>(2, scaled_identity(2, 0.5)));
    EXPECT_EQ(full.set_phi({good, good, good}).error().description(),
              "SizeMismatch: a vector or matrix does not fit the controller's dimension or pseudo-orders: 3 layers "
              "given, 2 expected");
    // After all the refusals, correct counts and shapes are still accepted, and psi and phi are
    // stored separately.
    EXPECT_TRUE(full.set_psi({good}).has_value());
    EXPECT_TRUE(full.set_phi({good, good}).has_value());
    EXPECT_EQ(full.psi()[0], good);
    EXPECT_EQ(full.phi()[1], good);
}

}  // namespace
}  // namespace ovik::mimo
