#pragma once
// Argument binding: positional and keyword arguments of a call become one slot per declared
// parameter, or the TypeError CPython's own functions raise for the same mistake.
#include <Python.h>

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "bindings/frame/declaration.hpp"

namespace ovik::py {

// One bound argument: a borrowed reference, nullptr when an optional parameter was omitted, and
// the parameter's name for the note a failed conversion carries.
struct Argument {
    PyObject* value;
    const char* name;
};

// A declaration as the out-of-line binding reads it, whatever its parameter count.
struct Signature {
    Callable callable;
    const char* name;
    std::span<const Param> params;
};

// Fills `slots` from a fastcall (`self` names the class in a method's errors); on failure sets
// the TypeError and returns false.
bool bind_arguments(const Signature& signature, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots);
// The same for the tuple-and-dict convention of a type's constructor slot.
bool bind_arguments(const Signature& signature, PyObject* args, PyObject* kwargs, PyObject** slots);

// A parameter's position, looked up by its name when the program is compiled.
template <const auto& Decl>
struct ParamIndex {
    std::size_t value;
    consteval ParamIndex(std::string_view name) : value(Decl.index_of(name)) {}  // NOLINT: named at the call
    consteval ParamIndex(const char* name) : ParamIndex(std::string_view(name)) {}  // NOLINT: as above
};

// The arguments of one call to the callable `Decl` describes, addressed by parameter name:
// `args["yd"]`.
template <const auto& Decl>
class Arguments {
public:
    static constexpr std::size_t size = Decl.params.size();

    bool bind(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        if (kwnames == nullptr && nargs == static_cast<Py_ssize_t>(size)) {
            std::copy(args, args + nargs, slots_.begin());  // the common call: every argument by position
            return true;
        }
        return bind_arguments(signature(), self, args, nargs, kwnames, slots_.data());
    }
    bool bind(PyObject* args, PyObject* kwargs) { return bind_arguments(signature(), args, kwargs, slots_.data()); }

    Argument operator[](ParamIndex<Decl> param) const { return by_position(param.value); }
    // The argument of a one-parameter callable.
    Argument only() const
        requires(size == 1)
    {
        return by_position(0);
    }
    // For code that walks the declared parameters in order.
    Argument by_position(std::size_t position) const { return {slots_[position], Decl.params[position].name}; }

private:
    static constexpr Signature signature() { return {Decl.callable, Decl.name, Decl.params}; }
    std::array<PyObject*, size> slots_;
};

}  // namespace ovik::py
