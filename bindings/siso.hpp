#pragma once
// The single-loop classes' shared pieces: their traits (core type, constructor declaration,
// default orders), used by the classes themselves, by pickling and by the module functions that
// take a controller.
#include <Python.h>

#include <array>
#include <cstdint>

#include "bindings/frame/arguments.hpp"
#include "bindings/frame/declaration.hpp"
#include "bindings/frame/types.hpp"
#include "core/siso/controller.hpp"

namespace ovik::py {

// The constructor's parameters in order, with the defaults its signature shows; only the orders'
// defaults differ between the classes.
consteval std::array<Param, 11> single_loop_parameters(const char* l_y, const char* l_u) {
    return {{{"eta", "1.0"}, {"mu", "1.0"}, {"rho", "0.1"}, {"lambda_", "0.02"}, {"eps", "1e-5"}, {"l_y", l_y},
             {"l_u", l_u}, {"initial_phi", "0.5"}, {"u0", "0.0"}, {"u_min", "None"}, {"u_max", "None"}}};
}

struct CfdlClass : ClassBinding<siso::CfdlController> {
    static constexpr auto constructor =
        py::constructor("CFDLController", single_loop_parameters("0", "1"),
                        "对应 Python 侧的 `CFDLController`。\n\n包装 [`CfdlController`]，要求 `l_y == 0` 且 `l_u == 1`。");
};

struct PfdlClass : ClassBinding<siso::PfdlController> {
    static constexpr auto constructor =
        py::constructor("PFDLController", single_loop_parameters("0", "2"),
                        "对应 Python 侧的 `PFDLController`。\n\n包装 [`PfdlController`]，要求 `l_y == 0` 且 `l_u >= 1`。");
};

struct FfdlClass : ClassBinding<siso::FfdlController> {
    static constexpr auto constructor = py::constructor(
        "FFDLController", single_loop_parameters("1", "2"),
        "对应 Python 侧的 `FFDLController`。\n\n包装 [`FfdlController`]，要求 `l_u >= 1`。");
};

// The record a constructor call starts from: the core's defaults with the class's orders.
template <class Class>
constexpr siso::Config default_config() {
    siso::Config config;
    config.l_y = static_cast<std::uint64_t>(default_value(Class::constructor, "l_y"));
    config.l_u = static_cast<std::uint64_t>(default_value(Class::constructor, "l_u"));
    return config;
}

// The defaults the signatures show are the core record's.
static_assert([] {
    constexpr auto& decl = CfdlClass::constructor;
    constexpr siso::Config core_defaults;
    return default_value(decl, "eta") == core_defaults.eta && default_value(decl, "mu") == core_defaults.mu &&
           default_value(decl, "rho") == core_defaults.rho && default_value(decl, "lambda_") == core_defaults.lambda &&
           default_value(decl, "eps") == core_defaults.eps &&
           default_value(decl, "initial_phi") == core_defaults.initial_phi &&
           default_value(decl, "u0") == core_defaults.u0 && !core_defaults.u_min && !core_defaults.u_max;
}());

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

// Builds the core controller of `Class` from a validated record (ValueError on OrderMismatch).
template <class Class>
PyObject* new_object(PyTypeObject* type, const siso::Config& config);

}  // namespace ovik::py
