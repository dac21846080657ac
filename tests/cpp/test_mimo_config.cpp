#include <cmath>
#include <functional>
#include <limits>
#include <string_view>

#include <gtest/gtest.h>

#include "core/mimo/config.hpp"
#include "tests/cpp/mimo_python_defaults.hpp"

namespace ovik::mimo {
namespace {

using testing::python_defaults;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MimoConfigError, EveryKindHasItsFixedText) {
    const std::pair<MimoConfigError, std::string_view> cases[] = {
        {MimoConfigError::EtaOutOfRange, "eta 必须满足 0 < eta <= 2"},
        {MimoConfigError::MuNotPositive, "mu 必须为正"},
        {MimoConfigError::RhoOutOfRange, "rho 必须满足 0 < rho <= 1"},
        {MimoConfigError::LambdaNotPositive, "lambda 必须为正"},
        {MimoConfigError::EpsNotPositive, "eps 必须为正"},
        {MimoConfigError::OrderMismatch, "伪阶数不满足当前控制器格式要求"},
        {MimoConfigError::MUpperNotPositive, "m_upper 必须为正"},
        {MimoConfigError::MLowerNotPositive, "m_lower 必须为正"},
        {MimoConfigError::MLowerAboveMUpper, "m_lower 不能大于 m_upper"},
    };
    for (const auto& [kind, text] : cases) EXPECT_EQ(message(kind), text);
}

struct Case {
    const char* name;
    MimoForm form;
    std::function<void(MimoConfig&)> change;
};

TEST(MimoValidate, AcceptsBoundaryAndUncheckedValues) {
    const Case cases[] = {
        {"defaults cfdl", MimoForm::Cfdl, [](MimoConfig&) {}},
        {"defaults pfdl", MimoForm::Pfdl, [](MimoConfig&) {}},
        {"defaults ffdl", MimoForm::Ffdl, [](MimoConfig&) {}},
        {"eta 2, rho 1", MimoForm::Cfdl, [](MimoConfig& c) { c.eta = 2.0; c.rho = 1.0; }},
        {"m_lower == m_upper", MimoForm::Cfdl, [](MimoConfig& c) { c.m_lower = 3.0; c.m_upper = 3.0; }},
        {"dim 0", MimoForm::Ffdl, [](MimoConfig& c) { c.dim = 0; }},
        {"initial_phi 0", MimoForm::Cfdl, [](MimoConfig& c) { c.initial_phi = 0.0; }},
        {"initial_phi negative, any u0", MimoForm::Pfdl,
         [](MimoConfig& c) { c.initial_phi = -4.0; c.u0 = -1e300; }},
        {"every checked value NaN", MimoForm::Cfdl,
         [](MimoConfig& c) { c.eta = c.mu = c.rho = c.lambda = c.eps = c.m_upper = c.m_lower = kNaN; }},
        {"pfdl l_y 0, l_u 1", MimoForm::Pfdl, [](MimoConfig& c) { c.l_u = 1; }},
        {"ffdl l_y 0, l_u 1", MimoForm::Ffdl, [](MimoConfig& c) { c.l_y = 0; c.l_u = 1; }},
        {"ffdl l_y 3, l_u 1", MimoForm::Ffdl, [](MimoConfig& c) { c.l_y = 3; c.l_u = 1; }},
    };
    for (const Case& test : cases) {
        MimoConfig config = python_defaults(2, test.form);
        test.change(config);
        EXPECT_TRUE(validate(config, test.form).has_value()) << test.name;
    }
}

TEST(MimoValidate, RejectsWithTheFirstFailingCheckInOrder) {
    struct Rejected : Case {
        MimoConfigError error;
    };
    const Rejected cases[] = {
        {{"eta 0", MimoForm::Cfdl, [](MimoConfig& c) { c.eta = 0.0; }}, MimoConfigError::EtaOutOfRange},
        {{"eta 2.5", MimoForm::Cfdl, [](MimoConfig& c) { c.eta = 2.5; }}, MimoConfigError::EtaOutOfRange},
        {{"mu 0", MimoForm::Cfdl, [](MimoConfig& c) { c.mu = 0.0; }}, MimoConfigError::MuNotPositive},
        {{"rho 0", MimoForm::Cfdl, [](MimoConfig& c) { c.rho = 0.0; }}, MimoConfigError::RhoOutOfRange},
        {{"rho 1.5", MimoForm::Cfdl, [](MimoConfig& c) { c.rho = 1.5; }}, MimoConfigError::RhoOutOfRange},
        {{"lambda -1", MimoForm::Cfdl, [](MimoConfig& c) { c.lambda = -1.0; }}, MimoConfigError::LambdaNotPositive},
        {{"eps 0", MimoForm::Cfdl, [](MimoConfig& c) { c.eps = 0.0; }}, MimoConfigError::EpsNotPositive},
        {{"m_upper 0", MimoForm::Cfdl, [](MimoConfig& c) { c.m_upper = 0.0; }}, MimoConfigError::MUpperNotPositive},
        {{"m_lower 0", MimoForm::Cfdl, [](MimoConfig& c) { c.m_lower = 0.0; }}, MimoConfigError::MLowerNotPositive},
        {{"m_lower above m_upper", MimoForm::Cfdl, [](MimoConfig& c) { c.m_lower = 2.0; c.m_upper = 1.0; }},
         MimoConfigError::MLowerAboveMUpper},
        {{"eta 0 and mu 0", MimoForm::Cfdl, [](MimoConfig& c) { c.eta = 0.0; c.mu = 0.0; }},
         MimoConfigError::EtaOutOfRange},
        {{"bounds before orders", MimoForm::Pfdl, [](MimoConfig& c) { c.m_upper = 0.0; c.l_u = 0; }},
         MimoConfigError::MUpperNotPositive},
        {{"cfdl l_u 2", MimoForm::Cfdl, [](MimoConfig& c) { c.l_u = 2; }}, MimoConfigError::OrderMismatch},
        {{"cfdl l_y 1", MimoForm::Cfdl, [](MimoConfig& c) { c.l_y = 1; }}, MimoConfigError::OrderMismatch},
        {{"pfdl l_y 1", MimoForm::Pfdl, [](MimoConfig& c) { c.l_y = 1; }}, MimoConfigError::OrderMismatch},
        {{"pfdl l_u 0", MimoForm::Pfdl, [](MimoConfig& c) { c.l_u = 0; }}, MimoConfigError::OrderMismatch},
        {{"ffdl l_u 0", MimoForm::Ffdl, [](MimoConfig& c) { c.l_u = 0; }}, MimoConfigError::OrderMismatch},
    };
    for (const Rejected& test : cases) {
        MimoConfig config = python_defaults(2, test.form);
        test.change(config);
        const auto result = validate(config, test.form);
        ASSERT_FALSE(result.has_value()) << test.name;
        EXPECT_EQ(result.error(), test.error) << test.name;
    }
}

}  // namespace
}  // namespace ovik::mimo
