// The shared vocabulary: error texts, the forms' order rules and the multi-loop defaults.
#include <gtest/gtest.h>

#include <iterator>
#include <string_view>
#include <tuple>
#include <utility>

#include "ovik/error.hpp"
#include "ovik/form.hpp"
#include "ovik/mimo_config.hpp"

namespace ovik {
namespace {

// Each listed kind is read in three ways: through the free fixed_text, through the message of an
// Error built from the kind alone, which is that same text, and through description, which opens
// with the kind's name and a colon. The table is written by hand, so a new kind is covered once it
// gets a row here.
TEST(Error, EveryKindHasItsFixedText) {
    const std::pair<ErrorKind, std::string_view> cases[] = {
        {ErrorKind::EtaOutOfRange, "eta 必须满足 0 < eta <= 2"},
        {ErrorKind::MuNotPositive, "mu 必须为正"},
        {ErrorKind::RhoOutOfRange, "rho 必须满足 0 < rho <= 1"},
        {ErrorKind::LambdaNotPositive, "lambda 必须为正"},
        {ErrorKind::EpsNotPositive, "eps 必须为正"},
        {ErrorKind::OrderMismatch, "伪阶数不满足当前控制器格式要求"},
        {ErrorKind::UMinAboveUMax, "u_min 不能大于 u_max"},
        {ErrorKind::MUpperNotPositive, "m_upper 必须为正"},
        {ErrorKind::MLowerNotPositive, "m_lower 必须为正"},
        {ErrorKind::MLowerAboveMUpper, "m_lower 不能大于 m_upper"},
        {ErrorKind::UnsupportedTuningOrder, "整定不支持当前伪阶数"},
        {ErrorKind::InvalidTuningParameter, "整定参数非法"},
        {ErrorKind::SizeMismatch, "向量或矩阵的尺寸与控制器的维数或伪阶数不符"},
        {ErrorKind::Yaml, "YAML 错误: "},
        {ErrorKind::OutOfMemory, "内存不足，无法按给定尺寸创建控制器"},
    };
    // Gathers the names to show that no two listed kinds share one: a duplicate would leave the
    // set smaller than the table.
    std::set<std::string_view> names;
    for (const auto& [kind, text] : cases) {
        EXPECT_EQ(fixed_text(kind), text);
        EXPECT_EQ(Error(kind).message(), text);
        EXPECT_TRUE(Error(kind).description().starts_with(std::string(to_string(kind)) + ": "));
        names.insert(to_string(kind));
    }
    EXPECT_EQ(names.size(), std::size(cases));
    EXPECT_EQ(to_string(ErrorKind::SizeMismatch), "SizeMismatch");
}

// The two arguments surface in different places: the first follows the fixed prefix in message,
// the second closes the English description.
TEST(Error, YamlErrorCarriesItsDetail) {
    const Error error = Error::yaml("YAML 解析失败: bad", "bad");
    EXPECT_EQ(error.kind(), ErrorKind::Yaml);
    EXPECT_EQ(error.message(), "YAML 错误: YAML 解析失败: bad");
    EXPECT_EQ(error.description(), "Yaml: the parameter file cannot be used: bad");
    // Errors of one kind still differ when their texts differ, whereas comparing an Error with a
    // bare kind looks past its detail, here "mu = 0".
    EXPECT_NE(error, Error::yaml("other", "bad"));
    EXPECT_EQ(Error(ErrorKind::MuNotPositive, "mu = 0"), ErrorKind::MuNotPositive);
}

TEST(Error, KindOutsideTheEnumerationHasNoText) {
    EXPECT_EQ(fixed_text(static_cast<ErrorKind>(1000)), "");
    EXPECT_EQ(to_string(static_cast<ErrorKind>(1000)), "");
}

// Orders are written l_y first, then l_u. {5, 3} passes for the full form because l_y is free
// there, while {3, 0} fails on l_u alone.
TEST(Form, OrderRules) {
    struct Case {
        Form form;
        Orders orders;
        bool accepted;
    };
    const Case cases[] = {
        {Form::Cfdl, {0, 1}, true},  {Form::Cfdl, {0, 2}, false}, {Form::Cfdl, {1, 1}, false},
        {Form::Pfdl, {0, 1}, true},  {Form::Pfdl, {0, 7}, true},  {Form::Pfdl, {0, 0}, false},
        {Form::Pfdl, {1, 2}, false}, {Form::Ffdl, {0, 1}, true},  {Form::Ffdl, {5, 3}, true},
        {Form::Ffdl, {3, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orders_accepted(c.form, c.orders), c.accepted) << c.orders.l_y << ", " << c.orders.l_u;
    }
    // A form's default orders must satisfy its own rule, otherwise a record straight from
    // default_config would be refused.
    for (const Form form : {Form::Cfdl, Form::Pfdl, Form::Ffdl}) {
        EXPECT_TRUE(orders_accepted(form, default_orders(form)));
    }
    EXPECT_EQ(order_rule(Form::Cfdl), "CFDL 要求 l_y == 0 且 l_u == 1");
    EXPECT_EQ(order_rule(Form::Pfdl), "PFDL 要求 l_y == 0 且 l_u >= 1");
    EXPECT_EQ(order_rule(Form::Ffdl), "FFDL 要求 l_u >= 1");
}

TEST(MimoDefaults, AreTheDocumentedValuesAndPassValidation) {
    const mimo::Config c = mimo::default_config(3, Form::Ffdl);
    const std::tuple documented{3u, 1.0, 1.0, 0.5, 0.02, 1e-5, 1u, 2u, 0.5, 0.0, 1e6, 1e-6};
    EXPECT_EQ(std::tuple(c.dim, c.eta, c.mu, c.rho, c.lambda, c.eps, c.l_y, c.l_u, c.initial_phi, c.u0, c.m_upper,
                         c.m_lower),
              documented);
    // The tuple above lists twelve values by hand, so a thirteenth field would go unchecked
    // without this count.
    EXPECT_EQ(std::size(mimo::kConfigFields), 12u) << "a field was added: check its documented default here";
    for (const Form form : {Form::Cfdl, Form::Pfdl, Form::Ffdl}) {
        EXPECT_TRUE(mimo::validate(mimo::default_config(2, form), form).has_value());
    }
}

}  // namespace
}  // namespace ovik
