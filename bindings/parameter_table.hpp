#pragma once
// A parameter record's field table (the core's kConfigFields) as the constructors read it: their
// parameters with the defaults they show, and the conversion of their arguments into the record.
// A row added to a table reaches the constructor's keyword, text signature and conversion here.
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <variant>

#include "bindings/frame/arguments.hpp"
#include "bindings/frame/conversions.hpp"
#include "bindings/frame/declaration.hpp"
#include "ovik/form.hpp"

namespace ovik::py {

// Runs `each(index)` on the table's fields in order, the index a constant
// (std::integral_constant); stops at the first call that returns false.
template <const auto& Fields, class Each>
constexpr bool for_each_field(Each&& each) {
    return [&each]<std::size_t... I>(std::index_sequence<I...>) {
        return (each(std::integral_constant<std::size_t, I>{}) && ...);
    }(std::make_index_sequence<std::size(Fields)>{});
}

// The member of field I, as a pointer of its own type.
template <const auto& Fields, std::size_t I>
constexpr auto field_member = std::get<Fields[I].member.index()>(Fields[I].member);

namespace detail {

template <const auto& Fields>
consteval std::size_t field_index(std::string_view name) {
    for (std::size_t i = 0; i < std::size(Fields); ++i) {
        if (Fields[i].name == name) return i;
    }
    throw "the field table has no row of this name";
}

// The text a signature shows for a form's default order.
consteval const char* order_text(std::size_t order) {
    constexpr const char* digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    if (order >= std::size(digits)) throw "a default order of more than one digit needs its text here";
    return digits[order];
}

}  // namespace detail

// The constructor's parameters: the table's fields in order with their shown defaults, the
// orders' defaults those of `form`. The names are string literals, so their data ends in a null.
template <const auto& Fields>
consteval std::array<Param, std::size(Fields)> constructor_parameters(Form form) {
    std::array<Param, std::size(Fields)> params{};
    for (std::size_t i = 0; i < params.size(); ++i) params[i] = {Fields[i].name.data(), Fields[i].shown_default};
    const Orders orders = default_orders(form);
    params[detail::field_index<Fields>("l_y")].default_text = detail::order_text(orders.l_y);
    params[detail::field_index<Fields>("l_u")].default_text = detail::order_text(orders.l_u);
    return params;
}

// Converts the given constructor arguments in parameter order; omitted ones keep `record`'s.
template <const auto& Fields, const auto& Decl, class Record>
bool convert_fields(const Arguments<Decl>& args, Record& record) {
    return for_each_field<Fields>([&](auto index) {
        constexpr std::size_t i = decltype(index)::value;
        return convert_given(args[Fields[i].name], record.*field_member<Fields, i>);
    });
}

}  // namespace ovik::py
