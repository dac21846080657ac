/*
 * Checks the CFDL, PFDL and FFDL controllers against values the tests work out themselves. Where
 * an expected input or estimate is computed here, it repeats the arithmetic in a fixed grouping,
 * because it is compared for exact equality. The helper run closes a loop over a small plant and
 * returns the step records; expect_same_runs puts two controllers through such loops, so a stale
 * internal copy of a parameter shows up as diverging trajectories. Other tests cover refused
 * vectors and orders, steps that throw, saving and restoring, and orders too large to count or to
 * store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <utility>
#include <vector>

#include "ovik/error.hpp"
#include "ovik/siso.hpp"

namespace ovik::siso {
namespace {

using Vec = std::vector<double>;

// What cannot fail says so: the compact step, every reset and the getters.
static_assert(noexcept(std::declval<CfdlController&>().update(0.0, 0.0)));
// The operands of noexcept are never evaluated, so no controller is built here. A declaration that
// loses its noexcept stops the compilation.
static_assert(noexcept(std::declval<CfdlController&>().reset()) && noexcept(std::declval<PfdlController&>().reset()) &&
              noexcept(std::declval<FfdlController&>().reset()));
static_assert(noexcept(std::declval<const PfdlController&>().phi_hat()) &&
              noexcept(std::declval<const FfdlController&>().config()) &&
              noexcept(std::declval<FfdlController&>().set_rho(0.5)));

// Both orders are overwritten, so the compact form's defaults supply just the remaining
// parameters. The expected values below rely on these: rho 0.1, lambda 0.02, eta and mu 1.0,
// initial_phi 0.5 and no input bounds.
Config orders(std::uint64_t l_y, std::uint64_t l_u) {
    Config c = default_config(Form::Cfdl);
    c.l_y = l_y;
    c.l_u = l_u;
    return c;
}

// Unwraps the factory's result without looking at it first, so config has to be one that create
// accepts for C. Tests of refusals call create directly and read the error.
template <class C>
C make(const Config& config) {
    return C::create(config).value();
}

// Doubles are compared with ==, without a tolerance: two records agree only if both controllers
// did the same floating-point operations. A NaN in a scalar or a vector would make the comparison
// fail, as NaN is unequal to itself.
void expect_same(const StepRecord& a, const StepRecord& b) {
    EXPECT_EQ(a.u, b.u);
    EXPECT_EQ(a.delta_y, b.delta_y);
    EXPECT_EQ(a.delta_h, b.delta_h);
    EXPECT_EQ(a.e, b.e);
    EXPECT_EQ(a.phi, b.phi);
}

// Compares the running estimate phi_hat and the value a reset returns to, phi_init, separately.
// They can differ at any moment, and a mix-up of the two would otherwise stay hidden until the
// next reset.
void expect_same(const PfdlSnapshot& a, const PfdlSnapshot& b) {
    EXPECT_EQ(a.y_prev, b.y_prev);
    EXPECT_EQ(a.u_hist, b.u_hist);
    EXPECT_EQ(a.phi_hat, b.phi_hat);
    EXPECT_EQ(a.phi_init, b.phi_init);
}

// The rho_vector is optional: an absent vector equals only another absent one, so an empty vector
// on one side and none on the other is a difference.
void expect_same(const FfdlSnapshot& a, const FfdlSnapshot& b) {
    EXPECT_EQ(a.y_hist, b.y_hist);
    EXPECT_EQ(a.u_hist, b.u_hist);
    EXPECT_EQ(a.phi_hat, b.phi_hat);
    EXPECT_EQ(a.phi_init, b.phi_init);
    EXPECT_EQ(a.rho_vector, b.rho_vector);
}

// Closes the loop over a first-order plant so that estimates, histories and bounds all move.
template <class C>
std::vector<StepRecord> run(C& controller, int steps) {
    // Each call starts the plant again at y = 0, while the controller keeps the state it arrives
    // with. A second run on the same controller therefore continues its histories and estimate but
    // sees a fresh plant.
    std::vector<StepRecord> records;
    double y = 0.0;
    for (int k = 0; k < steps; ++k) {
        // The setpoint switches halfway, with integer division: 7 steps give 3 at 1.0 and 4 at
        // -0.5. The jump makes the input move again after the loop has begun to settle.
        const double yd = k < steps / 2 ? 1.0 : -0.5;
        const StepRecord r = controller.update_logged(y, yd);
        records.push_back(r);
        // The plant answers after the step, so the controller sees the effect of r.u on its next
        // call. With the default CFDL parameters the first input is 0.05 / 0.27, about 0.185, and
        // the next output 0.3 times that, about 0.056.
        y = 0.8 * y + 0.3 * r.u;
    }
    return records;
}

// Each controller drives its own plant, so a difference in one input feeds back into all later
// outputs instead of being masked. Both controllers are advanced by the given number of steps,
// which callers have to reckon with when they use them again.
template <class C>
void expect_same_runs(C& a, C& b, int steps) {
    const auto ra = run(a, steps);
    const auto rb = run(b, steps);
    for (std::size_t i = 0; i < ra.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(ra[i], rb[i]);
    }
}

// ---- CFDL ----

TEST(CfdlController, FirstAndSecondStepExactValues) {
    auto c = make<CfdlController>(default_config(Form::Cfdl));
    // A new controller has y_prev, u_prev and u_prev2 at zero. The input increment is then zero,
    // the estimate stays at 0.5, and the step is 0.1 * 0.5 * (2 - 1) / (0.25 + 0.02), which is
    // 5/27.
    const StepRecord first = c.update_logged(1.0, 2.0);
    const double u1 = ((0.1 * 0.5) * (2.0 - 1.0)) / (0.5 * 0.5 + 0.02) + 0.0;
    EXPECT_EQ(first.u, u1);
    EXPECT_NEAR(u1, 5.0 / 27.0, 1e-15);
    EXPECT_EQ(first.delta_y, 1.0);
    // The logged increment is the one between the two inputs before this step, not the change that
    // this step makes. Hence 0.0 here although the input has just moved to u1.
    EXPECT_EQ(first.delta_h, (Vec{0.0}));
    EXPECT_EQ(first.e, 1.0);
    EXPECT_EQ(first.phi, (Vec{0.5}));

    const double u2_returned = c.update(1.5, 2.0);
    const double du = u1 - 0.0;
    // The first 0.5 is the output increment 1.5 - 1.0, the others are the old estimate. With du
    // about 0.185 the prediction error is 0.407, the correction 0.407 * 0.185 / 1.034 is about
    // 0.073, and the estimate becomes 0.573. The estimate is updated before the law uses it, so u2
    // is computed from the new value.
    const double phi = ((((0.5 - du * 0.5) * 1.0) * du) / (du * du + 1.0)) + 0.5;
    const double u2 = ((0.1 * phi) * (2.0 - 1.5)) / (phi * phi + 0.02) + u1;
    EXPECT_EQ(u2_returned, u2);
    EXPECT_NEAR(phi, 0.572944, 1e-6);
    EXPECT_NEAR(u2, 0.267442, 1e-6);
    EXPECT_EQ(c.phi_hat(), phi);
    // The step shifts the inputs by one place: the former u_prev becomes u_prev2 and the new input
    // becomes u_prev. The measured output is stored as y_prev for the next increment.
    EXPECT_EQ(c.u_prev2(), u1);
    EXPECT_EQ(c.u_prev(), u2);
    EXPECT_EQ(c.y_prev(), 1.5);
}

// Each row starts from y_prev 0, u_prev2 0, estimate 0.9 and reset value 0.4, with eps 0.5.
struct CfdlResetCase {
    const char* name;
    double u_prev;
    // Because each row starts from y_prev 0, this output is also the output increment of the step.
    double y;
    // True when the step must end with the reset value 0.4, false when it must keep the candidate
    // estimate.
    bool resets;
};

// In the first two rows the candidates, about 1.10 and 1.12, are above eps, so the small input
// increment alone causes the reset; the second row shows that equality counts as too small. With
// an increment of 2.0, y = 1.0 gives (1 - 1.8) * 2 / 5 + 0.9 = 0.58, which is kept. The last row's
// -1.82 is kept too, so the size of the candidate is tested and not its sign.
const CfdlResetCase kCfdlResetCases[] = {
    {"input_increment_below_eps", 0.3, 1.0, true},
    {"input_increment_exactly_eps", 0.5, 1.0, true},
    {"candidate_accepted", 2.0, 1.0, false},
    {"candidate_below_eps", 2.0, 0.05, true},      // candidate about 0.2
    {"no_sign_test", 2.0, -5.0, false},            // candidate -1.82
};

TEST(CfdlController, ResetRuleTestsInputIncrementAndCandidateWithoutSignTest) {
    Config config = default_config(Form::Cfdl);
    config.eps = 0.5;
    for (const CfdlResetCase& tc : kCfdlResetCases) {
        SCOPED_TRACE(tc.name);
        // The braces fill the saved state in the order y_prev, u_prev, u_prev2, running estimate,
        // reset value. The estimate and the reset value are chosen apart so that the result tells
        // which of them the step ended with.
        auto c = CfdlController::from_saved(config, {0.0, tc.u_prev, 0.0, 0.9, 0.4}).value();
        const double du = tc.u_prev - 0.0;
        const double candidate = ((((tc.y - du * 0.9) * 1.0) * du) / (du * du + 1.0)) + 0.9;
        // The setpoint 1.0 plays no part in the check: the estimate depends on the measured output
        // and the past inputs alone.
        c.update(tc.y, 1.0);
        EXPECT_EQ(c.phi_hat(), tc.resets ? 0.4 : candidate);
    }
}

// The compact form keeps no sign: on a plant of negative gain its positive start turns negative
// and stays there on many steps.
TEST(CfdlController, EstimateMayChangeSign) {
    auto c = make<CfdlController>(default_config(Form::Cfdl));
    double y = 0.0;
    int negative = 0;
    for (int k = 0; k < 200; ++k) {
        const double u = c.update(y, 1.0);
        y = 0.8 * y - 0.5 * u;
        if (c.phi_hat() < 0.0) ++negative;
    }
    // A lower bound on the count of negative estimates, not an exact number, so the test asks for
    // a lasting change of sign rather than for a particular trajectory.
    EXPECT_GT(negative, 20);
}

TEST(CfdlController, UpdateAndUpdateLoggedTakeTheSameStep) {
    auto a = make<CfdlController>(default_config(Form::Cfdl));
    auto b = make<CfdlController>(default_config(Form::Cfdl));
    for (int k = 0; k < 5; ++k) {
        const double y = 0.1 * k;
        // The increments have to be read before the call, since update shifts the input history
        // and overwrites y_prev. Afterwards the getters would describe the next step.
        const double delta_u = a.u_prev() - a.u_prev2();
        const double delta_y = y - a.y_prev();
        const double u = a.update(y, 1.0);
        const StepRecord r = b.update_logged(y, 1.0);
        EXPECT_EQ(r.u, u);
        EXPECT_EQ(r.delta_y, delta_y);
        EXPECT_EQ(r.delta_h, (Vec{delta_u}));
        EXPECT_EQ(r.e, 1.0 - y);
        EXPECT_EQ(r.phi, (Vec{a.phi_hat()}));
    }
}

TEST(CfdlController, ResetAndRestore) {
    Config config = default_config(Form::Cfdl);
    config.u0 = 0.25;
    auto c = make<CfdlController>(config);
    run(c, 6);
    // On this form set_phi_hat moves the reset value along with the running estimate. The update
    // that follows may change the estimate, yet reset has to bring back 0.8 and not the record's
    // initial_phi.
    c.set_phi_hat(0.8);
    c.update(1.0, 1.0);
    c.set_u0(-1.0);
    c.reset();
    EXPECT_EQ(c.phi_hat(), 0.8);
    EXPECT_EQ(c.y_prev(), 0.0);
    // Both past inputs take the new u0, so the first step after a reset sees an input increment of
    // zero.
    EXPECT_EQ(c.u_prev(), -1.0);
    EXPECT_EQ(c.u_prev2(), -1.0);

    Config stored = default_config(Form::Cfdl);
    stored.rho = 0.7;
    stored.eta = 0.3;
    // Assigns over a controller that has already run with other parameters. Nothing of the former
    // record or state may survive the assignment.
    c = CfdlController::from_saved(stored, {0.1, 0.2, 0.3, 0.6, 0.4}).value();
    EXPECT_EQ(c.config().rho, 0.7);
    EXPECT_EQ(c.phi_hat(), 0.6);
    EXPECT_EQ(c.phi_init(), 0.4);
    EXPECT_EQ(c.y_prev(), 0.1);
    EXPECT_EQ(c.u_prev(), 0.2);
    EXPECT_EQ(c.u_prev2(), 0.3);

    // The stored record reaches the estimator's and the law's copies too.
    Config fresh_config = stored;
    // The two records now differ in initial_phi, 0.5 against 0.4, while both snapshots carry the
    // reset value 0.4. Equal runs show that a restored controller resets to the snapshot's value
    // and not to the record's.
    fresh_config.initial_phi = 0.4;
    auto fresh = CfdlController::from_saved(fresh_config, {0.1, 0.2, 0.3, 0.6, 0.4}).value();
    expect_same_runs(c, fresh, 10);
}

// ---- PFDL ----

TEST(PfdlController, FirstLoggedStepWithTwoInputOrders) {
    auto c = PfdlController::create(orders(0, 2)).value();
    // The history holds one input more than l_u, because l_u increments need l_u + 1 values: two
    // increments, three inputs.
    EXPECT_EQ(c.state().u_hist, (Vec{0.0, 0.0, 0.0}));
    const StepRecord r = c.update_logged(1.0, 2.0);
    // The subtracted 0.0 is the contribution of the older input increments, which are all zero on
    // the first step. The product is grouped differently from the compact form's law, and the
    // grouping matters for the exact comparison.
    const double u = (((2.0 - 1.0) - 0.0) * (0.1 * 0.5)) / (0.5 * 0.5 + 0.02) + 0.0;
    EXPECT_EQ(r.u, u);
    EXPECT_EQ(r.delta_y, 1.0);
    EXPECT_EQ(r.delta_h, (Vec{0.0, 0.0}));
    EXPECT_EQ(r.e, 1.0);
    EXPECT_EQ(r.phi, (Vec{0.5, 0.5}));
    // The new input enters at the front and the oldest one drops off the end, so the length stays
    // at three.
    EXPECT_EQ(c.state().u_hist, (Vec{u, 0.0, 0.0}));
    EXPECT_EQ(c.state().y_prev, 1.0);
}

TEST(PfdlController, IncrementVectorComesFromTheInputHistory) {
    auto c = PfdlController::create(orders(0, 3)).value();
    ASSERT_TRUE(c.set_state(PfdlSnapshot{0.0, {1.0, 0.5, 0.25, 0.0}, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}}));
    // Newest increment first: 1.0 - 0.5, 0.5 - 0.25 and 0.25 - 0.0. The inputs are exact in
    // binary, so the differences carry no rounding.
    EXPECT_EQ(c.update_logged(0.0, 0.0).delta_h, (Vec{0.5, 0.25, 0.25}));
}

TEST(PfdlController, UpdateAndUpdateLoggedAgree) {
    auto a = PfdlController::create(orders(0, 3)).value();
    // The copy is taken before the run and has to own its histories; were they shared, the run of
    // a would already have moved b.
    auto b = a;
    const auto records = run(a, 20);
    double y = 0.0;
    for (int k = 0; k < 20; ++k) {
        // Repeats by hand the plant and the setpoints that run uses for 20 steps, with the switch
        // at step 10. Changing run means changing this loop as well.
        const double u = b.update(y, k < 10 ? 1.0 : -0.5);
        EXPECT_EQ(u, records[k].u);
        y = 0.8 * y + 0.3 * u;
    }
    expect_same(a.state(), b.state());
}

TEST(PfdlController, ResetAndStateSnapshots) {
    Config config = orders(0, 2);
    config.u0 = 0.5;
    auto c = PfdlController::create(config).value();
    run(c, 7);
    // Changes the stored start value without touching past inputs. After one more step the second
    // entry is still the input that was newest before, and not 2.0; reset then fills the whole
    // history with 2.0.
    c.set_u0(2.0);
    const PfdlSnapshot before = c.state();
    c.update(0.1, 1.0);
    EXPECT_EQ(c.state().u_hist[1], before.u_hist[0]);  // the running history keeps its values
    c.reset();
    expect_same(c.state(), PfdlSnapshot{0.0, {2.0, 2.0, 2.0}, {0.5, 0.5}, {0.5, 0.5}});

    ASSERT_TRUE(c.set_state(PfdlSnapshot{0.3, {1.0, 0.9, 0.8}, {0.7, 0.1}, {0.6, 0.2}}));
    expect_same(c.state(), PfdlSnapshot{0.3, {1.0, 0.9, 0.8}, {0.7, 0.1}, {0.6, 0.2}});
    c.reset();
    // The snapshot's reset value came in with set_state, so the reset returns to {0.6, 0.2}
    // instead of the uniform vector made from initial_phi.
    EXPECT_EQ(c.phi_hat(), (Vec{0.6, 0.2}));
}

TEST(PfdlController, SetInitialPhiActsAtTheNextReset) {
    auto c = PfdlController::create(orders(0, 2)).value();
    ASSERT_TRUE(c.set_initial_phi(Vec{0.9, 0.1}));
    EXPECT_EQ(c.phi_hat(), (Vec{0.5, 0.5}));
    // The record has room for one number, so it takes the first component of the vector. The full
    // vector is kept as the reset value, as the reset below shows.
    EXPECT_EQ(c.config().initial_phi, 0.9);
    c.reset();
    EXPECT_EQ(c.phi_hat(), (Vec{0.9, 0.1}));
}

TEST(PfdlController, KeepsWorkingWithAnyNonEmptyEstimate) {
    // One component is fewer than the order 3 and five are more. The unchecked setter installs
    // both as running estimate and as reset value, which is why reset returns the same odd length.
    for (const Vec& phi : {Vec{0.5}, Vec{0.5, 0.4, 0.3, 0.2, 0.1}}) {
        auto c = PfdlController::create(orders(0, 3)).value();
        c.set_phi_hat_unchecked(phi);
        EXPECT_NO_THROW(run(c, 30));
        c.reset();
        EXPECT_EQ(c.phi_hat(), phi);
    }
}

TEST(PfdlController, UncheckedEstimateShorterThanTheOrderSteps) {
    auto c = PfdlController::create(orders(0, 3)).value();
    c.set_phi_hat_unchecked(Vec{0.7, 0.2});
    const PfdlSnapshot before = c.state();
    EXPECT_NO_THROW(c.update(0.3, 1.0));
    // The step is really taken: the history has moved on, while the estimate keeps its two
    // components and is not padded to the order.
    EXPECT_NE(c.state().u_hist, before.u_hist);
    EXPECT_EQ(c.phi_hat().size(), 2u);
}

TEST(PfdlController, FailedStepChangesNothingAndStepsAgainOnceFixed) {
    auto c = PfdlController::create(orders(0, 2)).value();
    run(c, 5);

    c.set_phi_hat_unchecked(Vec{});
    // Taken after the estimate was emptied, so the comparison below shows that neither throwing
    // call changed the state. An estimate of one component is already enough to step again.
    const PfdlSnapshot empty_estimate = c.state();
    EXPECT_THROW(c.update(0.3, 1.0), PreconditionError);
    EXPECT_THROW(c.update_logged(0.3, 1.0), PreconditionError);
    expect_same(c.state(), empty_estimate);
    c.set_phi_hat_unchecked(Vec{0.5});
    EXPECT_NO_THROW(c.update(0.3, 1.0));

    PfdlSnapshot short_history = c.state();
    // Leaves two inputs where l_u = 2 needs three. A wrong history length makes the step throw,
    // unlike a wrong but non-empty estimate length.
    short_history.u_hist.pop_back();
    c.set_state_unchecked(short_history);
    EXPECT_THROW(c.update(0.3, 1.0), PreconditionError);
    expect_same(c.state(), short_history);
    // Rebuilds the history at the length the orders ask for, which repairs the state without a new
    // snapshot.
    c.reset();
    EXPECT_NO_THROW(c.update(0.3, 1.0));
}

TEST(PfdlController, EmptyInitialPhiIsRefused) {
    auto c = PfdlController::create(orders(0, 2)).value();
    // An empty vector has no first component for the record, so even the unchecked setter throws.
    // Record and reset value stay as they were, which the following lines check.
    EXPECT_THROW(c.set_initial_phi_unchecked(Vec{}), PreconditionError);
    EXPECT_EQ(c.config().initial_phi, 0.5);
    c.reset();
    EXPECT_EQ(c.phi_hat(), (Vec{0.5, 0.5}));
}

TEST(PfdlController, RefusesWrongOrders) {
    // PFDL needs l_y == 0 and l_u >= 1. The first pair breaks the first condition, the second pair
    // the second, and both give the same fixed message.
    for (const Config& config : {orders(1, 1), orders(0, 0)}) {
        const auto c = PfdlController::create(config);
        ASSERT_FALSE(c.has_value());
        EXPECT_EQ(c.error().message(), "伪阶数不满足当前控制器格式要求");
    }
}

// ---- FFDL ----

TEST(FfdlController, FirstLoggedStepUsesTheCurrentOutputIncrement) {
    auto c = FfdlController::create(orders(1, 2)).value();
    const StepRecord r = c.update_logged(1.0, 2.0);
    // The law uses the increment of the output just measured, 1.0 - 0.0, which is not yet part of
    // the logged delta_h. It takes 0.5 * 1.0 off the tracking error, so the input is half the
    // compact form's first one: 5/54 instead of 5/27.
    const double u = ((((2.0 - 1.0) - 0.5 * (1.0 - 0.0)) - 0.0) * (0.1 * 0.5)) / (0.02 + 0.5 * 0.5) + 0.0;
    EXPECT_EQ(r.delta_h, (Vec{0.0, 0.0, 0.0}));
    EXPECT_EQ(r.phi, (Vec{0.5, 0.5, 0.5}));
    EXPECT_EQ(r.u, u);
    EXPECT_NEAR(u, 5.0 / 54.0, 1e-15);
    // Snapshot order is output history, input history, running estimate, rho_vector, reset value.
    // The absent rho_vector means that the scalar rho, 0.1, is used for the step.
    expect_same(c.state(), FfdlSnapshot{{1.0, 0.0}, {u, 0.0, 0.0}, {0.5, 0.5, 0.5}, std::nullopt, {0.5, 0.5, 0.5}});
}

// The histories run from newest to oldest and hold l_y + 1 and l_u + 1 values; delta_h holds l_y +
// l_u.
struct IncrementCase {
    std::uint64_t l_y;
    std::uint64_t l_u;
    Vec y_hist;
    Vec u_hist;
    Vec delta_h;
};

// In the second row the outputs give 0.5 - 0.25 and 0.25 - 0.125, then the inputs give 1.0 - 0.25.
// With l_y = 0 the single stored output yields no increment, so the vector starts with the inputs.
const IncrementCase kIncrementCases[] = {
    {0, 1, {0.5}, {1.0, 0.25}, {0.75}},
    {2, 1, {0.5, 0.25, 0.125}, {1.0, 0.25}, {0.25, 0.125, 0.75}},
    {1, 3, {0.5, 0.25}, {1.0, 0.25, 0.5, 0.0}, {0.25, 0.75, -0.25, 0.5}},
};

TEST(FfdlController, IncrementVectorIsOutputsThenInputs) {
    for (const IncrementCase& tc : kIncrementCases) {
        auto c = FfdlController::create(orders(tc.l_y, tc.l_u)).value();
        const Vec half(tc.l_y + tc.l_u, 0.5);
        ASSERT_TRUE(c.set_state(FfdlSnapshot{tc.y_hist, tc.u_hist, half, std::nullopt, half}));
        const StepRecord r = c.update_logged(0.5, 1.0);
        EXPECT_EQ(r.delta_h, tc.delta_h);
        // The measured output equals the newest stored one in all rows, so this increment is zero.
        // The stored increments in delta_h are unaffected by it.
        EXPECT_EQ(r.delta_y, 0.5 - tc.y_hist[0]);
        EXPECT_EQ(c.state().y_hist[0], 0.5);
        EXPECT_EQ(c.state().y_hist.size(), tc.l_y + 1);
    }
}

TEST(FfdlController, RhoVectorSurvivesResetAndTravelsWithTheState) {
    auto c = FfdlController::create(orders(1, 2)).value();
    ASSERT_TRUE(c.set_rho_vector(Vec{1.0, 0.5, 0.5}));
    run(c, 5);
    c.reset();
    EXPECT_EQ(c.rho_vector(), (Vec{1.0, 0.5, 0.5}));
    expect_same(c.state(), FfdlSnapshot{{0.0, 0.0}, {0.0, 0.0, 0.0}, {0.5, 0.5, 0.5}, Vec{1.0, 0.5, 0.5}, {0.5, 0.5, 0.5}});

    FfdlSnapshot without = c.state();
    // Clears the optional in the copied snapshot and does not reset the controller. Installing a
    // snapshot without the vector removes the one that is set.
    without.rho_vector.reset();
    ASSERT_TRUE(c.set_state(without));
    EXPECT_FALSE(c.rho_vector().has_value());

    // An empty vector counts as present: the optional is engaged with length zero, which differs
    // from having no vector. The checked setter would refuse this length.
    c.set_rho_vector_unchecked(Vec{});
    ASSERT_TRUE(c.rho_vector().has_value());
    EXPECT_TRUE(c.rho_vector()->empty());
}

TEST(FfdlController, FailedStepChangesNothingAndStepsAgainOnceFixed) {
    struct Breakage {
        const char* name;
        // A plain function pointer is enough, because the lambdas below capture nothing and get
        // the controller as an argument.
        void (*apply)(FfdlController&);
    };
    const Breakage breakages[] = {
        {"short_rho_vector", [](FfdlController& c) { c.set_rho_vector_unchecked(Vec{1.0}); }},
        {"short_estimate", [](FfdlController& c) { c.set_phi_hat_unchecked(Vec{0.5}); }},
        {"short_output_history",
         [](FfdlController& c) {
             FfdlSnapshot s = c.state();
             s.y_hist.pop_back();
             c.set_state_unchecked(s);
         }},
        {"short_input_history",
         [](FfdlController& c) {
             FfdlSnapshot s = c.state();
             s.u_hist.pop_back();
             c.set_state_unchecked(s);
         }},
        {"short_reset_vector", [](FfdlController& c) { c.set_initial_phi_unchecked(Vec{0.5}); }},
    };
    for (const Breakage& b : breakages) {
        SCOPED_TRACE(b.name);
        auto c = FfdlController::create(orders(1, 2)).value();
        run(c, 5);
        b.apply(c);
        // The reset rule loads the reset vector into the estimate, so eps is raised to 10 for the
        // short vector to be used within this step. The name is wrapped in std::string because
        // comparing two char pointers would compare addresses.
        if (std::string(b.name) == "short_reset_vector") c.set_eps(10.0);  // force the reset rule
        // Captured with the damage already done. Both throwing calls must leave the histories, the
        // estimate, the reset value and the rho_vector exactly like this.
        const FfdlSnapshot broken = c.state();
        EXPECT_THROW(c.update(0.3, 1.0), PreconditionError);
        EXPECT_THROW(c.update_logged(0.3, 1.0), PreconditionError);
        expect_same(c.state(), broken);
        // One sequence repairs all five breakages. The reset vector has to be valid before reset
        // copies it into the estimate, and the rho_vector needs its own call because a reset keeps
        // it. The reset itself restores the lengths of both histories.
        ASSERT_TRUE(c.set_initial_phi(Vec{0.5, 0.5, 0.5}));
        ASSERT_TRUE(c.set_rho_vector(Vec{0.1, 0.1, 0.1}));
        c.reset();
        EXPECT_NO_THROW(run(c, 5));
    }
}

TEST(FfdlController, RefusesZeroInputOrder) {
    const auto c = FfdlController::create(orders(3, 0));
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().message(), "伪阶数不满足当前控制器格式要求");
    // Unlike l_u, l_y may be zero: the vector then consists of input increments alone.
    EXPECT_TRUE(FfdlController::create(orders(0, 1)).has_value());
}

TEST(FfdlController, EmptyInitialPhiIsRefused) {
    auto c = FfdlController::create(orders(1, 1)).value();
    EXPECT_THROW(c.set_initial_phi_unchecked(Vec{}), PreconditionError);
    c.reset();
    EXPECT_EQ(c.phi_hat(), (Vec{0.5, 0.5}));
}

// ---- checked vector setters ----

// Each checked setter refuses a length other than the orders' with SizeMismatch and changes
// nothing; the right length is installed.
template <class C>
void check_vector_setters(const Config& config, std::size_t estimate_length) {
    // The argument estimate_length has to be the number of components that config's orders demand,
    // and at least 1, since the short vector below has one fewer and the subtraction is unsigned.
    auto c = make<C>(config);
    run(c, 5);
    const auto before = c.state();
    const Vec short_vector(estimate_length - 1, 0.25);
    const Vec fitting(estimate_length, 0.25);
    // All four setters run while the list is built, before the first result is looked at. Whether
    // any of them changed something is checked by the state comparison further down.
    for (const auto& refused : {c.set_phi_hat(short_vector), c.set_initial_phi(short_vector),
                                c.set_phi_hat(Vec{}), c.set_initial_phi(Vec{})}) {
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), ErrorKind::SizeMismatch);
    }
    // Each snapshot is wrong in a single vector and otherwise valid, so the refusal can come from
    // that vector alone.
    auto longer_history = before;
    longer_history.u_hist.push_back(0.0);
    auto longer_estimate = before;
    longer_estimate.phi_hat.push_back(0.0);
    EXPECT_EQ(c.set_state(longer_history).error(), ErrorKind::SizeMismatch);
    EXPECT_EQ(c.set_state(longer_estimate).error(), ErrorKind::SizeMismatch);
    expect_same(c.state(), before);

    EXPECT_TRUE(c.set_initial_phi(fitting).has_value());
    EXPECT_EQ(c.config().initial_phi, 0.25);
    EXPECT_TRUE(c.set_phi_hat(fitting).has_value());
    EXPECT_EQ(c.phi_hat(), fitting);
    // The earlier snapshot also brings back the reset value that set_initial_phi had replaced,
    // which expect_same checks through phi_init.
    EXPECT_TRUE(c.set_state(before).has_value());
    expect_same(c.state(), before);
}

// The second argument counts the components: l_u = 3 here, and l_y + l_u = 2 + 1 for the FFDL form
// below.
TEST(CheckedSetters, Pfdl) { check_vector_setters<PfdlController>(orders(0, 3), 3); }
TEST(CheckedSetters, Ffdl) { check_vector_setters<FfdlController>(orders(2, 1), 3); }

TEST(CheckedSetters, FfdlRhoVectorAndOutputHistory) {
    auto c = make<FfdlController>(orders(1, 2));
    EXPECT_EQ(c.set_rho_vector(Vec{1.0, 0.5}).error(), ErrorKind::SizeMismatch);
    EXPECT_FALSE(c.rho_vector().has_value());
    FfdlSnapshot short_output = c.state();
    short_output.y_hist.pop_back();
    EXPECT_EQ(c.set_state(short_output).error(), ErrorKind::SizeMismatch);
    FfdlSnapshot short_rho = c.state();
    short_rho.rho_vector = Vec{1.0};
    EXPECT_EQ(c.set_state(short_rho).error(), ErrorKind::SizeMismatch);
    // The refused snapshot was wrong in its rho_vector, and a partly applied set_state would have
    // left that vector behind.
    EXPECT_FALSE(c.rho_vector().has_value());
    EXPECT_TRUE(c.set_rho_vector(Vec{1.0, 0.5, 0.5}).has_value());
    EXPECT_EQ(c.rho_vector(), (Vec{1.0, 0.5, 0.5}));
}

using SisoForms = ::testing::Types<CfdlController, PfdlController, FfdlController>;

// The chain ends in Form::Ffdl for any type that is neither of the first two, so a further
// controller type would need a branch of its own.
template <class C>
constexpr Form form_of = std::is_same_v<C, CfdlController>   ? Form::Cfdl
                         : std::is_same_v<C, PfdlController> ? Form::Pfdl
                                                             : Form::Ffdl;

// ---- saving and restoring ----

template <class C>
class SaveAndRestore : public ::testing::Test {};
TYPED_TEST_SUITE(SaveAndRestore, SisoForms);

// A reset value of 0.9 in every component, away from initial_phi.
void set_reset_value(CfdlController& c) { c.set_phi_hat(0.9); }
template <class C>
void set_reset_value(C& c) {
    // A non-template overload exists for the compact form, whose set_phi_hat takes a number, and
    // it wins over this template. A failed ASSERT leaves just this helper, not the calling test.
    ASSERT_TRUE(c.set_phi_hat(Vec(c.phi_hat().size(), 0.9)));
}

TYPED_TEST(SaveAndRestore, TheRestoredControllerContinuesAcrossResets) {
    Config config = default_config(form_of<TypeParam>);
    // The bound holds the input still, so the increments vanish and the reset rule fires.
    config.u_max = 0.6;
    auto original = make<TypeParam>(config);
    set_reset_value(original);
    run(original, 7);
    // The reset value 0.9 differs from initial_phi, so a restore that rebuilt it from the record
    // would part from the original as soon as the reset rule fires.
    auto restored = TypeParam::from_saved(original.config(), original.state()).value();

    const auto ra = run(original, 300);
    const auto rb = run(restored, 300);
    const Vec reset_value(ra.front().phi.size(), 0.9);
    // Counts the steps whose logged estimate is exactly the reset value. Without this check the
    // comparison below could pass on a run that never needed the reset value.
    EXPECT_GT(std::ranges::count(ra, reset_value, &StepRecord::phi), 10) << "the reset rule must fire";
    for (std::size_t i = 0; i < ra.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(ra[i], rb[i]);
    }
    original.reset();
    restored.reset();
    expect_same_runs(original, restored, 20);
}

TEST(SaveAndRestore, SnapshotsOfOtherLengthsAreRefusedNaming) {
    const Config pfdl_config = default_config(Form::Pfdl);
    const PfdlSnapshot pfdl = make<PfdlController>(pfdl_config).state();
    const Config ffdl_config = default_config(Form::Ffdl);
    const FfdlSnapshot ffdl = make<FfdlController>(ffdl_config).state();
    // A generic lambda, because the two controllers' factories return different result types. It
    // reads the error directly, so it must be given a refused result.
    const auto refusal = [](const auto& restored) { return restored.error().description(); };
    const std::string size = "SizeMismatch: a vector or matrix does not fit the controller's dimension or pseudo-orders: ";

    PfdlSnapshot short_reset = pfdl;
    // The default PFDL snapshot has two components here, matching l_u = 2. The message names the
    // first vector that does not fit, with its own length and the expected one.
    short_reset.phi_init.pop_back();
    EXPECT_EQ(refusal(PfdlController::from_saved(pfdl_config, short_reset)), size + "phi_init has 1 values, 2 expected");
    FfdlSnapshot long_history = ffdl;
    long_history.y_hist.push_back(0.0);
    EXPECT_EQ(refusal(FfdlController::from_saved(ffdl_config, long_history)), size + "y_hist has 3 values, 2 expected");
    FfdlSnapshot short_rho = ffdl;
    short_rho.rho_vector = Vec{1.0};
    EXPECT_EQ(refusal(FfdlController::from_saved(ffdl_config, short_rho)), size + "rho_vector has 1 values, 3 expected");
    // The unchecked restore takes the estimate, reset value and step factors at any length, but
    // not histories that the orders do not size.
    EXPECT_TRUE(PfdlController::from_saved_unchecked(pfdl_config, short_reset).has_value());
    EXPECT_TRUE(FfdlController::from_saved_unchecked(ffdl_config, short_rho).has_value());
    // Both factories refuse a history of the wrong length, so unchecked relaxes the other vectors
    // alone.
    EXPECT_EQ(refusal(FfdlController::from_saved_unchecked(ffdl_config, long_history)),
              size + "y_hist has 3 values, 2 expected");
}

// Orders that ask for more than memory holds are refused by the snapshot's lengths, before
// anything is allocated.
TEST(SaveAndRestore, HugeOrdersAreRefusedByTheSnapshotsLengths) {
    // 2^62 can still be counted: the expected history length, 2^62 + 1 = 4611686018427387905, does
    // not wrap. The snapshots come from default orders and hold three inputs and two outputs.
    constexpr std::uint64_t huge = std::uint64_t{1} << 62;
    Config pfdl_config = default_config(Form::Pfdl);
    pfdl_config.l_u = huge;
    Config ffdl_config = default_config(Form::Ffdl);
    ffdl_config.l_y = huge;
    const PfdlSnapshot pfdl = make<PfdlController>(default_config(Form::Pfdl)).state();
    const FfdlSnapshot ffdl = make<FfdlController>(default_config(Form::Ffdl)).state();
    const std::string expected = " has 3 values, 4611686018427387905 expected";
    EXPECT_TRUE(PfdlController::from_saved_unchecked(pfdl_config, pfdl).error().description().ends_with("u_hist" + expected));
    EXPECT_TRUE(FfdlController::from_saved_unchecked(ffdl_config, ffdl).error().description().ends_with(
        ": y_hist has 2 values, 4611686018427387905 expected"));
    EXPECT_EQ(PfdlController::from_saved(pfdl_config, pfdl).error(), ErrorKind::SizeMismatch);
}

// ---- factories ----

// create validates the parameters before the orders; from_saved checks only the orders.
template <class C>
class Factories : public ::testing::Test {};
TYPED_TEST_SUITE(Factories, SisoForms);

TYPED_TEST(Factories, CreateChecksParametersThenOrders) {
    // These orders are refused by all three forms, the compact one included. With eta out of range
    // as well, the error tells which check comes first.
    Config both = orders(1, 0);
    both.eta = 3.0;
    EXPECT_EQ(TypeParam::create(both).error(), ErrorKind::EtaOutOfRange);
    both.eta = 1.0;
    EXPECT_EQ(TypeParam::create(both).error(), ErrorKind::OrderMismatch);
    // The compact form's default orders suit all three forms, so nothing but the crossed bounds
    // can be at fault here.
    Config bounds = default_config(Form::Cfdl);
    bounds.u_min = 2.0;
    bounds.u_max = 1.0;
    EXPECT_EQ(TypeParam::create(bounds).error(), ErrorKind::UMinAboveUMax);
    EXPECT_TRUE(TypeParam::create(default_config(Form::Cfdl)).has_value());
}

TEST(Factories, FromSavedTakesParametersAsTheyAre) {
    Config saved = orders(0, 2);
    saved.eta = 5.0;  // reachable through set_eta
    saved.rho = -1.0;
    const PfdlSnapshot pfdl{0.0, {0.0, 0.0, 0.0}, {0.5, 0.5}, {0.5, 0.5}};
    const FfdlSnapshot ffdl{{0.0}, {0.0, 0.0, 0.0}, {0.5, 0.5}, std::nullopt, {0.5, 0.5}};
    EXPECT_EQ(PfdlController::from_saved(saved, pfdl).value().config(), saved);
    EXPECT_EQ(FfdlController::from_saved(saved, ffdl).value().config(), saved);
    EXPECT_EQ(PfdlController::from_saved(orders(1, 2), pfdl).error(), ErrorKind::OrderMismatch);
    // The snapshot's lengths do not fit these orders either, and the answer is still
    // OrderMismatch: the orders are judged before the lengths.
    EXPECT_EQ(FfdlController::from_saved(orders(1, 0), ffdl).error(), ErrorKind::OrderMismatch);
    // The compact form reads neither order, so a saved record is never refused.
    const auto cfdl = CfdlController::from_saved(saved, {0.1, 0.2, 0.3, 0.4, 0.6}).value();
    EXPECT_EQ(cfdl.config(), saved);
    EXPECT_EQ(cfdl.phi_hat(), 0.4);
    EXPECT_EQ(cfdl.phi_init(), 0.6);
}

// ---- parameter setters, every form ----

// A setter must leave the controller behaving exactly like one built with the new value,
// which holds only if every copy that reads the parameter was written.
enum class Param { Eta, Mu, Eps, Rho, Lambda, UMin, UMax };

// The name has to equal the field's saved key, since edit looks the member up by it, while param
// picks the setter. The value must be one that create accepts on top of the base record.
struct SetterCase {
    const char* name;
    Param param;
    double value;
};

const SetterCase kSetterCases[] = {
    {"eta", Param::Eta, 0.3},     {"mu", Param::Mu, 0.05},        {"eps", Param::Eps, 0.2},
    {"rho", Param::Rho, 0.6},     {"lambda", Param::Lambda, 0.7}, {"u_min", Param::UMin, 0.5},
    {"u_max", Param::UMax, 0.4},
};

// The fields without a case above: the orders have no setter, and initial_phi and u0 act only
// from the next reset, which the tests below check.
constexpr std::string_view kSetElsewhere[] = {"l_y", "l_u", "initial_phi", "u0"};

TEST(SisoSetters, CasesCoverEveryField) {
    for (const ConfigField& field : kConfigFields) {
        const bool has_case =
            std::ranges::any_of(kSetterCases, [&field](const SetterCase& c) { return field.saved_key == c.name; });
        const bool elsewhere = std::ranges::find(kSetElsewhere, field.saved_key) != std::end(kSetElsewhere);
        // The two flags must differ, so a field fails both when it is in neither list and when it
        // is in both. A field newly added to kConfigFields fails here until it is placed.
        EXPECT_NE(has_case, elsewhere) << field.saved_key << ": give its setter a row in kSetterCases";
    }
}

// Writes `value` into the member whose saved key is `key`.
void edit(Config& c, std::string_view key, double value) {
    for (const ConfigField& field : kConfigFields) {
        if (field.saved_key != key) continue;
        std::visit(
            [&c, value](auto member) {
                // The expression c.*member is an lvalue, so its decltype is a reference, hence
                // uint64_t& in the comparison. Doubles and optional bounds take the value; the
                // orders are left alone.
                if constexpr (!std::is_same_v<decltype(c.*member), std::uint64_t&>) c.*member = value;
            },
            field.member);
    }
}

template <class C>
void call_setter(C& c, Param p, double v) {
    switch (p) {
        case Param::Eta: c.set_eta(v); break;
        case Param::Mu: c.set_mu(v); break;
        case Param::Eps: c.set_eps(v); break;
        case Param::Rho: c.set_rho(v); break;
        case Param::Lambda: c.set_lambda(v); break;
        case Param::UMin: c.set_u_min(v); break;
        case Param::UMax: c.set_u_max(v); break;
    }
}

template <class C>
void check_setters(const Config& base) {
    for (const SetterCase& tc : kSetterCases) {
        SCOPED_TRACE(tc.name);
        Config edited = base;
        edit(edited, tc.name, tc.value);
        // One controller gets the value at creation, the other through its setter. Equal records
        // prove just that the setter wrote the record; the equal runs show that the copies used
        // while stepping were written too.
        C built = make<C>(edited);
        C set = make<C>(base);
        call_setter(set, tc.param, tc.value);
        EXPECT_EQ(set.config(), edited);
        expect_same_runs(set, built, 20);
        // The value changed something, or the comparison above would prove nothing.
        C plain = make<C>(base);
        EXPECT_NE(run(plain, 20).back().u, run(built, 20).back().u);
    }

    // Removing a bound.
    Config bounded = base;
    bounded.u_max = 0.4;
    C unbounded = make<C>(bounded);
    // Clearing the bound must reach the law's copy as well. The base records have no bounds, so
    // the result has to run like a controller that never had one.
    unbounded.set_u_max(std::nullopt);
    C plain = make<C>(base);
    expect_same_runs(unbounded, plain, 20);

    // u0 goes into the record only and acts from the next reset.
    Config moved = base;
    moved.u0 = 0.3;
    C with_u0 = make<C>(moved);
    C set_u0 = make<C>(base);
    set_u0.set_u0(0.3);
    C untouched = make<C>(base);
    // Three steps with the changed u0 must match a controller that never saw it. After the reset
    // the input history is filled with 0.3, exactly as in a controller created with that value.
    expect_same_runs(set_u0, untouched, 3);
    set_u0.reset();
    expect_same_runs(set_u0, with_u0, 20);
}

TEST(ParameterSetters, CfdlWritesEveryCopy) { check_setters<CfdlController>(default_config(Form::Cfdl)); }
TEST(ParameterSetters, PfdlWritesEveryCopy) { check_setters<PfdlController>(orders(0, 2)); }
TEST(ParameterSetters, FfdlWritesEveryCopy) { check_setters<FfdlController>(orders(1, 2)); }

}  // namespace
}  // namespace ovik::siso

// Orders whose history or estimate lengths would wrap around the integer range are refused:
// such a controller could never step.
TEST(ControllerOrders, LengthsThatCannotBeCountedAreRefused) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // With max, a history length l + 1 wraps to 0. Two orders of 2^63 each have countable
    // histories, but the sum that sizes the estimate wraps to 0. The last pair adds up to max
    // exactly, without wrapping, and is refused as well.
    const struct {
        std::uint64_t l_y;
        std::uint64_t l_u;
    } ffdl_cases[] = {{max, 1}, {1, max}, {max / 2 + 1, max / 2 + 1}, {max - 1, 1}};
    for (const auto& c : ffdl_cases) {
        ovik::siso::Config config = ovik::siso::default_config(ovik::Form::Cfdl);
        config.l_y = c.l_y;
        config.l_u = c.l_u;
        const auto controller = ovik::siso::FfdlController::create(config);
        ASSERT_FALSE(controller.has_value()) << c.l_y << ", " << c.l_u;
        EXPECT_EQ(controller.error().message(), "伪阶数不满足当前控制器格式要求");
    }
    ovik::siso::Config pfdl = ovik::siso::default_config(ovik::Form::Cfdl);
    pfdl.l_u = max;
    EXPECT_FALSE(ovik::siso::PfdlController::create(pfdl).has_value());
}

// A size memory cannot hold is a defined error of every factory, never an exception.
TEST(ControllerOrders, SizesMemoryCannotHoldAreAnError) {
    // These orders pass the order check because no length wraps, but 2^62 doubles would take 2^65
    // bytes. The failure therefore comes from reserving storage and has to arrive as OutOfMemory
    // in the result.
    constexpr std::uint64_t huge = std::uint64_t{1} << 62;
    ovik::siso::Config pfdl = ovik::siso::default_config(ovik::Form::Pfdl);
    pfdl.l_u = huge;
    ovik::siso::Config ffdl = ovik::siso::default_config(ovik::Form::Ffdl);
    ffdl.l_y = huge;
    const ovik::Error out_of_memory(ovik::ErrorKind::OutOfMemory);
    EXPECT_EQ(ovik::siso::PfdlController::create(pfdl).error(), out_of_memory);
    EXPECT_EQ(ovik::siso::FfdlController::create(ffdl).error(), out_of_memory);
}

// A refusal's description names the rule and the values that broke it; its message stays the
// fixed text the Python classes raise.
TEST(ErrorDescriptions, NameTheRuleAndTheValues) {
    using namespace ovik;
    using namespace ovik::siso;
    Config bad_eta = default_config(Form::Pfdl);
    bad_eta.eta = 3.0;
    Config bad_orders = default_config(Form::Pfdl);
    bad_orders.l_y = 1;
    auto pfdl = PfdlController::create(default_config(Form::Pfdl)).value();
    // Three components, one more than the default l_u = 2 allows, so the description can report
    // both lengths.
    const double two[] = {0.5, 0.5, 0.5};
    const std::pair<Error, std::string> cases[] = {
        {PfdlController::create(bad_eta).error(), "EtaOutOfRange: eta must satisfy 0 < eta <= 2: eta = 3"},
        {PfdlController::create(bad_orders).error(),
         "OrderMismatch: the pseudo-orders do not suit the controller's form: PFDL needs l_y == 0 and l_u >= 1, "
         "given l_y = 1 and l_u = 2"},
        {pfdl.set_phi_hat(two).error(),
         "SizeMismatch: a vector or matrix does not fit the controller's dimension or pseudo-orders: phi has 3 "
         "values, 2 expected"},
    };
    for (const auto& [error, description] : cases) EXPECT_EQ(error.description(), description);
    // The fixed message carries neither the rule nor the values; those are found in description
    // alone.
    EXPECT_EQ(PfdlController::create(bad_orders).error().message(), "伪阶数不满足当前控制器格式要求");
}
