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
#include "bindings/frame/objects.hpp"
#include "bindings/parameter_table.hpp"
#include "ovik/form.hpp"
#include "ovik/siso.hpp"

namespace ovik::py {

struct CfdlClass : ClassBinding<siso::CfdlController> {
    static constexpr Form form = Form::Cfdl;
    static constexpr auto constructor =
        constructor_declaration("CFDLController", constructor_parameters<siso::kConfigFields>(form),
                                "对应 Python 侧的 `CFDLController`。\n\n包装 [`CfdlController`]，要求 `l_y == 0` 且 `l_u == 1`。");
};

struct PfdlClass : ClassBinding<siso::PfdlController> {
    static constexpr Form form = Form::Pfdl;
    static constexpr auto constructor =
        constructor_declaration("PFDLController", constructor_parameters<siso::kConfigFields>(form),
                                "对应 Python 侧的 `PFDLController`。\n\n包装 [`PfdlController`]，要求 `l_y == 0` 且 `l_u >= 1`。");
};

struct FfdlClass : ClassBinding<siso::FfdlController> {
    static constexpr Form form = Form::Ffdl;
    static constexpr auto constructor =
        constructor_declaration("FFDLController", constructor_parameters<siso::kConfigFields>(form),
                                "对应 Python 侧的 `FFDLController`。\n\n包装 [`FfdlController`]，要求 `l_u >= 1`。");
};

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

// The record's parameters as Python values, in constructor order.
PyObject* config_tuple(const siso::Config& config);

}  // namespace ovik::py
