#pragma once
// The values an Error's description adds to its rule, written alike everywhere.
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

#include "ovik/form.hpp"

namespace ovik {

// "name = value", the value in its shortest exact form.
inline std::string named_value(std::string_view name, double value) {
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(name) + " = " + std::string(digits, written.ptr);
}

// "name has given values, expected expected".
inline std::string length_context(std::string_view name, std::size_t given, std::size_t expected) {
    return std::string(name) + " has " + std::to_string(given) + " values, " + std::to_string(expected) + " expected";
}

// The form's order rule and the orders given, e.g. "PFDL needs l_y == 0 and l_u >= 1, given
// l_y = 1 and l_u = 2".
inline std::string order_context(Form form, Orders given) {
    constexpr std::string_view rules[] = {"CFDL needs l_y == 0 and l_u == 1", "PFDL needs l_y == 0 and l_u >= 1",
                                          "FFDL needs l_u >= 1"};
    return std::string(rules[static_cast<std::size_t>(form)]) + ", given l_y = " + std::to_string(given.l_y) +
           " and l_u = " + std::to_string(given.l_u);
}

}  // namespace ovik
