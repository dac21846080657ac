/*
 * Checks the rules a single-loop configuration must pass and the values it starts with. Each
 * validation row edits a fresh default configuration and names the message expected back, or
 * nullptr for acceptance. Rows that break two rules at once fix the order of the checks, because
 * the first failure is the one reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "ovik/siso_config.hpp"

namespace ovik::siso {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ValidateCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(Config&);
    const char* message;  // nullptr: accepted
};

const ValidateCase kValidateCases[] = {
    {"default", [](Config&) {}, nullptr},
    {"eta_two", [](Config& c) { c.eta = 2.0; }, nullptr},
    {"rho_one", [](Config& c) { c.rho = 1.0; }, nullptr},
    {"eta_zero", [](Config& c) { c.eta = 0.0; }, "eta 必须满足 0 < eta <= 2"},
    {"eta_above_two", [](Config& c) { c.eta = 2.5; }, "eta 必须满足 0 < eta <= 2"},
    {"rho_zero", [](Config& c) { c.rho = 0.0; }, "rho 必须满足 0 < rho <= 1"},
    {"rho_above_one", [](Config& c) { c.rho = 1.5; }, "rho 必须满足 0 < rho <= 1"},
    {"first_failing_test_wins", [](Config& c) { c.eta = 0.0; c.mu = 0.0; }, "eta 必须满足 0 < eta <= 2"},
    {"mu_before_lambda", [](Config& c) { c.mu = -1.0; c.lambda = 0.0; }, "mu 必须为正"},
    {"lambda_zero", [](Config& c) { c.lambda = 0.0; }, "lambda 必须为正"},
    {"eps_zero", [](Config& c) { c.eps = 0.0; }, "eps 必须为正"},
    {"bounds_equal", [](Config& c) { c.u_min = 1.0; c.u_max = 1.0; }, nullptr},
    {"bounds_crossed", [](Config& c) { c.u_min = 1.0; c.u_max = 0.0; }, "u_min 不能大于 u_max"},
    {"lower_bound_alone", [](Config& c) { c.u_min = 5.0; }, nullptr},
    {"eta_nan", [](Config& c) { c.eta = kNaN; }, nullptr},
    {"all_nan",
     [](Config& c) {
         // Every ordered comparison with NaN is false, so NaN gets past the range checks and also
         // past the crossed-bounds check against u_max = 0. Rewriting a check in negated form
         // would start refusing these rows.
         c.eta = c.mu = c.rho = c.lambda = c.eps = kNaN;
         c.u_min = kNaN;
         c.u_max = 0.0;
     },
     nullptr},
    {"orders_not_looked_at", [](Config& c) { c.l_y = 3; c.l_u = 0; }, nullptr},
};

TEST(SisoConfig, ValidateRunsItsChecksInOrder) {
    for (const ValidateCase& tc : kValidateCases) {
        SCOPED_TRACE(tc.name);
        Config config = default_config(Form::Cfdl);
        tc.edit(config);
        const auto result = validate(config);
        if (tc.message == nullptr) {
            EXPECT_TRUE(result.has_value());
        } else {
            // The assertion ends the test here, so error() is not read from a result that holds a
            // value.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message(), tc.message);
        }
    }
}

TEST(SisoConfig, DefaultsAreTheDocumentedValues) {
    const Config c = default_config(Form::Cfdl);
    EXPECT_EQ(c.eta, 1.0);
    EXPECT_EQ(c.mu, 1.0);
    EXPECT_EQ(c.rho, 0.1);
    EXPECT_EQ(c.lambda, 0.02);
    EXPECT_EQ(c.eps, 1e-5);
    EXPECT_EQ(c.l_y, 0u);
    EXPECT_EQ(c.l_u, 1u);
    EXPECT_EQ(c.initial_phi, 0.5);
    EXPECT_EQ(c.u0, 0.0);
    EXPECT_EQ(c.u_min, std::nullopt);
    EXPECT_EQ(c.u_max, std::nullopt);
    // The eleven expectations above cover one field each; this count fails when the field table
    // grows without them.
    EXPECT_EQ(std::size(kConfigFields), 11u) << "a field was added: check its documented default here";
}

}  // namespace
}  // namespace ovik::siso
