#pragma once
// The single-loop classes' shared pieces: their traits (core type, constructor declaration,
// default orders), used by the classes themselves, by pickling and by the module functions that
// take a controller.
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "bindings/frame/arguments.hpp"
#include "bindings/frame/declaration.hpp"
#include "bindings/frame/types.hpp"
#include "ovik/form.hpp"
#include "ovik/siso.hpp"

namespace ovik::py {

// The constructor's parameters in order, with the defaults its signature shows; only the orders'
// defaults differ between the classes.
consteval std::array<Param, 11> single_loop_parameters(const char* l_y, const char* l_u) {
    return {{{"eta", "1.0"}, {"mu", "1.0"}, {"rho", "0.1"}, {"lambda_", "0.02"}, {"eps", "1e-5"}, {"l_y", l_y},
             {"l_u", l_u}, {"initial_phi", "0.5"}, {"u0", "0.0"}, {"u_min", "None"}, {"u_max", "None"}}};
}

struct CfdlClass : ClassBinding<siso::CfdlController> {
    static constexpr Form form = Form::Cfdl;
    static constexpr auto constructor =
        py::constructor("CFDLController", single_loop_parameters("0", "1"),
                        "对应 Python 侧的 `CFDLController`。\n\n包装 [`CfdlController`]，要求 `l_y == 0` 且 `l_u == 1`。");
};

struct PfdlClass : ClassBinding<siso::PfdlController> {
    static constexpr Form form = Form::Pfdl;
    static constexpr auto constructor =
        py::constructor("PFDLController", single_loop_parameters("0", "2"),
                        "对应 Python 侧的 `PFDLController`。\n\n包装 [`PfdlController`]，要求 `l_y == 0` 且 `l_u >= 1`。");
};

struct FfdlClass : ClassBinding<siso::FfdlController> {
    static constexpr Form form = Form::Ffdl;
    static constexpr auto constructor = py::constructor(
        "FFDLController", single_loop_parameters("1", "2"),
        "对应 Python 侧的 `FFDLController`。\n\n包装 [`FfdlController`]，要求 `l_u >= 1`。");
};

// Runs `each(index)` on the record's fields in constructor order, the index a constant
// (std::integral_constant); stops at the first call that returns false.
template <class Each>
constexpr bool for_each_config_field(Each&& each) {
    return [&each]<std::size_t... I>(std::index_sequence<I...>) {
        return (each(std::integral_constant<std::size_t, I>{}) && ...);
    }(std::make_index_sequence<std::size(siso::kConfigFields)>{});
}

// The member of field I, as a pointer of its own type.
template <std::size_t I>
constexpr auto config_member = std::get<siso::kConfigFields[I].member.index()>(siso::kConfigFields[I].member);

// The constructor declares the record's fields, in order, with the defaults of the core.
template <class Class>
consteval bool declares_the_core_defaults() {
    constexpr siso::Config defaults = siso::default_config(Class::form);
    return std::size(Class::constructor.params) == std::size(siso::kConfigFields) &&
           for_each_config_field([&defaults](auto index) {
               constexpr std::size_t i = decltype(index)::value;
               const Param& param = Class::constructor.params[i];
               const auto value = defaults.*config_member<i>;
               if (std::string_view(param.name) != siso::kConfigFields[i].name) return false;
               if constexpr (std::is_same_v<decltype(value), const std::optional<double>>) {
                   return !value && std::string_view(param.default_text) == "None";
               } else {
                   return default_value(Class::constructor, param.name) == static_cast<double>(value);
               }
           });
}
static_assert(declares_the_core_defaults<CfdlClass>() && declares_the_core_defaults<PfdlClass>() &&
              declares_the_core_defaults<FfdlClass>());

// Pickling (defined beside the state dictionary's format).
inline constexpr auto kGetNewArgs = noargs_method("__getnewargs__", "返回用于 pickle 重建的参数元组。");
inline constexpr auto kGetState = noargs_method("__getstate__", "返回用于 pickle 的状态字典。");
inline constexpr auto kSetState = method("__setstate__", {{"state"}}, "从 pickle 状态字典恢复对象。");
template <class Class>
PyObject* getnewargs(const typename Class::Core& core);
template <class Class>
PyObject* getstate(const typename Class::Core& core);
template <class Class>
PyObject* setstate(PyObject* self, const Arguments<kSetState>& args);

// The eleven parameters as Python values, in constructor order.
PyObject* config_tuple(const siso::Config& config);

}  // namespace ovik::py
