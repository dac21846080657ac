#pragma once
// The three forms of dynamic linearisation and the pseudo-orders each accepts, shared by the
// single-loop and the multi-loop controllers.
#include <cstdint>
#include <string_view>

namespace ovik {

/// The three forms of dynamic linearisation.
enum class Form {
    Cfdl,  ///< compact form: one input increment
    Pfdl,  ///< partial form: l_u input increments
    Ffdl,  ///< full form: l_y output and l_u input increments
};

/// A pair of pseudo-orders.
struct Orders {
    std::uint64_t l_y;  ///< output increments
    std::uint64_t l_u;  ///< input increments
};

/// Whether `form` accepts the orders: CFDL exactly l_y == 0 and l_u == 1, PFDL l_y == 0 and
/// l_u >= 1, FFDL l_u >= 1 with any l_y.
constexpr bool orders_accepted(Form form, Orders orders) {
    switch (form) {
        case Form::Cfdl: return orders.l_y == 0 && orders.l_u == 1;
        case Form::Pfdl: return orders.l_y == 0 && orders.l_u >= 1;
        case Form::Ffdl: return orders.l_u >= 1;
    }
    return false;
}

/// The rule of orders_accepted as the Python constructors state it when they refuse a
/// controller of that form, in Chinese (their fixed text). In English the rule is part of
/// Error::description() of an OrderMismatch ("PFDL needs l_y == 0 and l_u >= 1, given ...").
constexpr std::string_view order_rule(Form form) {
    switch (form) {
        case Form::Cfdl: return "CFDL 要求 l_y == 0 且 l_u == 1";
        case Form::Pfdl: return "PFDL 要求 l_y == 0 且 l_u >= 1";
        case Form::Ffdl: return "FFDL 要求 l_u >= 1";
    }
    return {};
}

/// The orders a controller of `form` gets when none are given: the smallest model of the form
/// that still looks past the newest increment.
constexpr Orders default_orders(Form form) {
    switch (form) {
        case Form::Cfdl: return {0, 1};
        case Form::Pfdl: return {0, 2};
        case Form::Ffdl: return {1, 2};
    }
    return {0, 1};
}

}  // namespace ovik
