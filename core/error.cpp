#include "ovik/error.hpp"

#include <cstddef>

namespace ovik {

namespace {
// Indexed by ErrorKind.
constexpr std::string_view kFixedTexts[] = {
    "eta 必须满足 0 < eta <= 2",
    "mu 必须为正",
    "rho 必须满足 0 < rho <= 1",
    "lambda 必须为正",
    "eps 必须为正",
    "伪阶数不满足当前控制器格式要求",
    "u_min 不能大于 u_max",
    "m_upper 必须为正",
    "m_lower 必须为正",
    "m_lower 不能大于 m_upper",
    "整定不支持当前伪阶数",
    "整定参数非法",
    "向量或矩阵的尺寸与控制器的维数或伪阶数不符",
    "YAML 错误: ",
    "内存不足，无法按给定尺寸创建控制器",
};
static_assert(std::size(kFixedTexts) == static_cast<std::size_t>(ErrorKind::OutOfMemory) + 1);
}  // namespace

std::string_view fixed_text(ErrorKind kind) noexcept {
    // A value cast from outside the enumeration has no text rather than a read past the table.
    const auto index = static_cast<std::size_t>(kind);
    return index < std::size(kFixedTexts) ? kFixedTexts[index] : std::string_view{};
}

}  // namespace ovik
