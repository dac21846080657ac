/*
 * Turns a core member function into a Python method with one argument, with the pairing fixed at
 * compile time. A Setter constant holds the Python-facing texts, and float_setter or
 * optional_float_setter joins it to a core setter as a method table entry. Calls to that entry run
 * set_parameter, which reaches the core's setter only after binding, access and conversion have
 * all succeeded.
 */
#pragma once
// The plain parameter setters the controller classes share: each binds its one argument, takes
// exclusive access, converts the value and stores it unchecked through the core's own setter.
#include "bindings/frame.hpp"

namespace ovik::py {

// The constants are passed as template arguments by reference, so they need static storage.
// `param` is an array of one because bind takes a parameter list.
struct Setter {
    const char* method;
    Param param[1];
    const char* doc;
};

// CPython takes the text before the "--" line as the signature shown by introspection; nothing
// follows it, so the docstring itself is empty.
inline constexpr Setter kSetEta{"set_eta", {{"eta"}}, "set_eta($self, eta)\n--\n\n"};
inline constexpr Setter kSetMu{"set_mu", {{"mu"}}, "set_mu($self, mu)\n--\n\n"};
inline constexpr Setter kSetRho{"set_rho", {{"rho"}}, "set_rho($self, rho)\n--\n\n"};
// The trailing underscore is needed because `lambda` is a reserved word in Python and could not be
// a keyword argument.
inline constexpr Setter kSetLambda{"set_lambda", {{"lambda_"}}, "set_lambda($self, lambda_)\n--\n\n"};
inline constexpr Setter kSetEps{"set_eps", {{"eps"}}, "set_eps($self, eps)\n--\n\n"};
inline constexpr Setter kSetU0{"set_u0", {{"u0"}}, "set_u0($self, u0)\n--\n\n"};
inline constexpr Setter kSetUMin{"set_u_min", {{"u_min"}}, "set_u_min($self, u_min)\n--\n\n"};
inline constexpr Setter kSetUMax{"set_u_max", {{"u_max"}}, "set_u_max($self, u_max)\n--\n\n"};
inline constexpr Setter kSetMUpper{"set_m_upper", {{"m_upper"}}, "set_m_upper($self, m_upper)\n--\n\n"};
inline constexpr Setter kSetMLower{"set_m_lower", {{"m_lower"}}, "set_m_lower($self, m_lower)\n--\n\n"};
inline constexpr Setter kSetInitialPhi{"set_initial_phi", {{"initial_phi"}},
                                       "set_initial_phi($self, initial_phi)\n--\n\n"};

template <class Class, const Setter& S, auto Write, class Value, bool (*Convert)(PyObject*, Value&)>
PyObject* set_parameter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[1];
    if (!bind({Class::name, S.method, S.param}, args, nargs, kwnames, a)) return nullptr;
    ExclusiveAccess access(access_of<Class>(self));
    Value value;
    // `value` is uninitialized until the conversion succeeds, so the write must stay below this
    // test.
    if (!access || !noted<Value, Convert>(a[0], S.param[0].name, value)) return nullptr;
    (core_of<Class>(self).*Write)(value);
    Py_RETURN_NONE;
}

template <class Class, const Setter& S, auto Write>
constexpr PyMethodDef float_setter() {
    return method_def<set_parameter<Class, S, Write, double, as_float>>(S.method, S.doc);
}

template <class Class, const Setter& S, auto Write>
constexpr PyMethodDef optional_float_setter() {
    // The core setter given here must accept std::optional<double>, since that is the type handed
    // to it.
    return method_def<set_parameter<Class, S, Write, std::optional<double>, as_optional_float>>(S.method, S.doc);
}

}  // namespace ovik::py
