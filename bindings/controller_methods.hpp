#pragma once
// The methods every controller class has: reset, and the plain parameter setters, each of which
// takes exclusive access, converts its one argument to the type the core's setter takes and
// stores it unchecked.
#include <type_traits>

#include "bindings/frame/access.hpp"
#include "bindings/frame/conversions.hpp"
#include "bindings/frame/entry.hpp"
#include "bindings/frame/objects.hpp"

namespace ovik::py {

template <class Class>
PyObject* reset(PyObject* self) {
    ExclusiveAccess access(access_of<Class>(self));
    if (!access) return nullptr;
    core_of<Class>(self).reset();
    Py_RETURN_NONE;
}

inline constexpr auto kSetEta = method("set_eta", {{"eta"}});
inline constexpr auto kSetMu = method("set_mu", {{"mu"}});
inline constexpr auto kSetRho = method("set_rho", {{"rho"}});
inline constexpr auto kSetLambda = method("set_lambda", {{"lambda_"}});
inline constexpr auto kSetEps = method("set_eps", {{"eps"}});
inline constexpr auto kSetU0 = method("set_u0", {{"u0"}});
inline constexpr auto kSetInitialPhi = method("set_initial_phi", {{"initial_phi"}});
inline constexpr auto kSetUMin = method("set_u_min", {{"u_min"}});
inline constexpr auto kSetUMax = method("set_u_max", {{"u_max"}});
inline constexpr auto kSetMUpper = method("set_m_upper", {{"m_upper"}});
inline constexpr auto kSetMLower = method("set_m_lower", {{"m_lower"}});

namespace detail {
template <class Core, class Value>
Value setter_value(void (Core::*)(Value));
template <class Core, class Value>
Value setter_value(void (Core::*)(Value) noexcept);
}  // namespace detail

template <class Class, const auto& Decl, auto Write>
PyObject* set_parameter(PyObject* self, const Arguments<Decl>& args) {
    ExclusiveAccess access(access_of<Class>(self));
    std::decay_t<decltype(detail::setter_value(Write))> value;
    if (!access || !convert(args.only(), value)) return nullptr;
    (core_of<Class>(self).*Write)(value);
    Py_RETURN_NONE;
}

// The method `Decl` declares, storing its argument through the core's setter `Write`.
template <class Class, const auto& Decl, auto Write>
PyMethodDef setter() {
    return method_def<Decl, set_parameter<Class, Decl, Write>>();
}

}  // namespace ovik::py
