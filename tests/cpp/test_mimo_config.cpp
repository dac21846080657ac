/*
 * Checks which multi-loop parameter records validate accepts and which error it reports for the
 * others. Both tests are tables: a row names a form and a small change, the loop builds that
 * form's default record for two loops, applies the change and validates the result. Because each
 * row starts from a fresh record that is valid by itself, the outcome depends on the row's change
 * alone.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>

#include <gtest/gtest.h>

#include "ovik/mimo_config.hpp"

namespace ovik::mimo {
namespace {


// Ordered comparisons with NaN are false, so a check written as "reject if x <= 0" lets it
// through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The change edits the form's default record in place; an empty lambda tests the defaults
// themselves.
struct Case {
    const char* name;
    Form form;
    std::function<void(Config&)> change;
};

// Covers the closed ends of the ranges (eta 2, rho 1, equal norm bounds) and the values validate
// leaves alone: dim, initial_phi and u0. The NaN row fixes the direction of the comparisons:
// rewriting a check as "not x > 0" would start to refuse NaN.
TEST(MimoValidate, AcceptsBoundaryAndUncheckedValues) {
    const Case cases[] = {
        {"defaults cfdl", Form::Cfdl, [](Config&) {}},
        {"defaults pfdl", Form::Pfdl, [](Config&) {}},
        {"defaults ffdl", Form::Ffdl, [](Config&) {}},
        {"eta 2, rho 1", Form::Cfdl, [](Config& c) { c.eta = 2.0; c.rho = 1.0; }},
        {"m_lower == m_upper", Form::Cfdl, [](Config& c) { c.m_lower = 3.0; c.m_upper = 3.0; }},
        {"dim 0", Form::Ffdl, [](Config& c) { c.dim = 0; }},
        {"initial_phi 0", Form::Cfdl, [](Config& c) { c.initial_phi = 0.0; }},
        {"initial_phi negative, any u0", Form::Pfdl,
         [](Config& c) { c.initial_phi = -4.0; c.u0 = -1e300; }},
        {"every checked value NaN", Form::Cfdl,
         [](Config& c) { c.eta = c.mu = c.rho = c.lambda = c.eps = c.m_upper = c.m_lower = kNaN; }},
        {"pfdl l_y 0, l_u 1", Form::Pfdl, [](Config& c) { c.l_u = 1; }},
        {"ffdl l_y 0, l_u 1", Form::Ffdl, [](Config& c) { c.l_y = 0; c.l_u = 1; }},
        {"ffdl l_y 3, l_u 1", Form::Ffdl, [](Config& c) { c.l_y = 3; c.l_u = 1; }},
    };
    for (const Case& test : cases) {
        Config config = default_config(2, test.form);
        test.change(config);
        EXPECT_TRUE(validate(config, test.form).has_value()) << test.name;
    }
}

// Besides one row per broken rule, two rows break two rules at once to fix the order: eta is
// reported before mu, and a bad m_upper before bad orders.
TEST(MimoValidate, RejectsWithTheFirstFailingCheckInOrder) {
    // Deriving from Case keeps the shared fields, and the inner braces in each row initialise that
    // base.
    struct Rejected : Case {
        ErrorKind error;
    };
    const Rejected cases[] = {
        {{"eta 0", Form::Cfdl, [](Config& c) { c.eta = 0.0; }}, ErrorKind::EtaOutOfRange},
        {{"eta 2.5", Form::Cfdl, [](Config& c) { c.eta = 2.5; }}, ErrorKind::EtaOutOfRange},
        {{"mu 0", Form::Cfdl, [](Config& c) { c.mu = 0.0; }}, ErrorKind::MuNotPositive},
        {{"rho 0", Form::Cfdl, [](Config& c) { c.rho = 0.0; }}, ErrorKind::RhoOutOfRange},
        {{"rho 1.5", Form::Cfdl, [](Config& c) { c.rho = 1.5; }}, ErrorKind::RhoOutOfRange},
        {{"lambda -1", Form::Cfdl, [](Config& c) { c.lambda = -1.0; }}, ErrorKind::LambdaNotPositive},
        {{"eps 0", Form::Cfdl, [](Config& c) { c.eps = 0.0; }}, ErrorKind::EpsNotPositive},
        {{"m_upper 0", Form::Cfdl, [](Config& c) { c.m_upper = 0.0; }}, ErrorKind::MUpperNotPositive},
        {{"m_lower 0", Form::Cfdl, [](Config& c) { c.m_lower = 0.0; }}, ErrorKind::MLowerNotPositive},
        {{"m_lower above m_upper", Form::Cfdl, [](Config& c) { c.m_lower = 2.0; c.m_upper = 1.0; }},
         ErrorKind::MLowerAboveMUpper},
        {{"eta 0 and mu 0", Form::Cfdl, [](Config& c) { c.eta = 0.0; c.mu = 0.0; }},
         ErrorKind::EtaOutOfRange},
        {{"bounds before orders", Form::Pfdl, [](Config& c) { c.m_upper = 0.0; c.l_u = 0; }},
         ErrorKind::MUpperNotPositive},
        {{"cfdl l_u 2", Form::Cfdl, [](Config& c) { c.l_u = 2; }}, ErrorKind::OrderMismatch},
        {{"cfdl l_y 1", Form::Cfdl, [](Config& c) { c.l_y = 1; }}, ErrorKind::OrderMismatch},
        {{"pfdl l_y 1", Form::Pfdl, [](Config& c) { c.l_y = 1; }}, ErrorKind::OrderMismatch},
        {{"pfdl l_u 0", Form::Pfdl, [](Config& c) { c.l_u = 0; }}, ErrorKind::OrderMismatch},
        {{"ffdl l_u 0", Form::Ffdl, [](Config& c) { c.l_u = 0; }}, ErrorKind::OrderMismatch},
    };
    for (const Rejected& test : cases) {
        Config config = default_config(2, test.form);
        test.change(config);
        const auto result = validate(config, test.form);
        // Stops here on an accepted record, because error() may not be read from a result that
        // holds success.
        ASSERT_FALSE(result.has_value()) << test.name;
        EXPECT_EQ(result.error(), test.error) << test.name;
    }
}

}  // namespace
}  // namespace ovik::mimo
