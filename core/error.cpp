/*
 * Turns an error kind into text by using its numeric value as an index into one constant table.
 * The lookup functions share row_of and differ in the column they read and in what they give back
 * for a kind without a row. The views returned point at string literals, so they stay valid for
 * the whole program.
 */
#include "ovik/error.hpp"

#include <cstddef>

namespace ovik {

namespace {

// One row per ErrorKind, in its order: the name, the fixed display text, the rule in English.
struct KindText {
    std::string_view name;
    std::string_view fixed;
    std::string_view rule;
};

constexpr KindText kKindTexts[] = {
    {"EtaOutOfRange", "eta 必须满足 0 < eta <= 2", "eta must satisfy 0 < eta <= 2"},
    {"MuNotPositive", "mu 必须为正", "mu must be positive"},
    {"RhoOutOfRange", "rho 必须满足 0 < rho <= 1", "rho must satisfy 0 < rho <= 1"},
    {"LambdaNotPositive", "lambda 必须为正", "lambda must be positive"},
    {"EpsNotPositive", "eps 必须为正", "eps must be positive"},
    {"OrderMismatch", "伪阶数不满足当前控制器格式要求", "the pseudo-orders do not suit the controller's form"},
    {"UMinAboveUMax", "u_min 不能大于 u_max", "u_min must not exceed u_max"},
    {"MUpperNotPositive", "m_upper 必须为正", "m_upper must be positive"},
    {"MLowerNotPositive", "m_lower 必须为正", "m_lower must be positive"},
    {"MLowerAboveMUpper", "m_lower 不能大于 m_upper", "m_lower must not exceed m_upper"},
    {"UnsupportedTuningOrder", "整定不支持当前伪阶数", "the tuning rule does not support the controller's pseudo-orders"},
    {"InvalidTuningParameter", "整定参数非法", "a tuning parameter is out of its range"},
    {"SizeMismatch", "向量或矩阵的尺寸与控制器的维数或伪阶数不符",
     "a vector or matrix does not fit the controller's dimension or pseudo-orders"},
    {"Yaml", "YAML 错误: ", "the parameter file cannot be used"},
    {"OutOfMemory", "内存不足，无法按给定尺寸创建控制器", "the sizes asked for do not fit in memory"},
};
// Only the number of rows is compared, which relies on OutOfMemory being the last enumerator.
// Swapped rows would still compile, so their order has to be kept by hand.
static_assert(std::size(kKindTexts) == static_cast<std::size_t>(ErrorKind::OutOfMemory) + 1,
              "every ErrorKind needs its row in kKindTexts, in the order of the enumeration");

// A value cast from outside the enumeration has no row rather than a read past the table.
const KindText* row_of(ErrorKind kind) noexcept {
    // A negative value becomes a huge index in this cast and fails the same bound test.
    const auto index = static_cast<std::size_t>(kind);
    return index < std::size(kKindTexts) ? &kKindTexts[index] : nullptr;
}

}  // namespace

std::string_view fixed_text(ErrorKind kind) noexcept {
    const KindText* row = row_of(kind);
    return row ? row->fixed : std::string_view{};
}

std::string_view to_string(ErrorKind kind) noexcept {
    const KindText* row = row_of(kind);
    return row ? row->name : std::string_view{};
}

// For EtaOutOfRange with the context "eta = 3" the result is "EtaOutOfRange: eta must satisfy 0 <
// eta <= 2: eta = 3"; an empty context adds no trailing colon.
std::string Error::description() const {
    const KindText* row = row_of(kind_);
    std::string text = row ? std::string(row->name) + ": " + std::string(row->rule) : "unknown error kind";
    if (!context_.empty()) text += ": " + context_;
    return text;
}

}  // namespace ovik
