#pragma once
// Conversions of Python values into C++ values. `from_python` converts one value and leaves the
// conversion's own exception pending on failure; `convert` does the same for a bound argument and
// attaches the note "while processing '<name>'" to that exception.
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/frame/arguments.hpp"

namespace ovik::py {

// Sets the TypeError "'{type}' object is not an instance of '{expected}'" (or the None form).
void raise_cast_error(PyObject* obj, const char* expected);
// Attaches "while processing '<name>'" to the pending exception.
void add_processing_note(const char* name);
// True for objects the sequence conversions accept; otherwise sets their TypeError (a `str` is
// refused, other non-sequences get the cast error naming "Sequence").
bool check_sequence(PyObject* obj);

inline bool from_python(PyObject* obj, double& out) {
    out = PyFloat_AsDouble(obj);
    return !(out == -1.0 && PyErr_Occurred());
}
bool from_python(PyObject* obj, std::uint64_t& out);
bool from_python(PyObject* obj, bool& out);  // a bool or numpy's boolean scalar, nothing else
bool from_python(PyObject* obj, std::string& out);
// A sequence of floats; lists and tuples are read directly, the hot path of the multi-loop step.
bool from_python(PyObject* obj, std::vector<double>& out);

// None, or a value converted as T.
template <class T>
bool from_python(PyObject* obj, std::optional<T>& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    return from_python(obj, out.emplace());
}

// Runs `convert` on each item of the iterable `obj`, in order, until one fails.
template <class Convert>
bool for_each_item(PyObject* obj, Convert&& convert) {
    PyObject* iter = PyObject_GetIter(obj);
    if (iter == nullptr) return false;
    while (PyObject* item = PyIter_Next(iter)) {
        const bool ok = convert(item);
        Py_DECREF(item);
        if (!ok) {
            Py_DECREF(iter);
            return false;
        }
    }
    Py_DECREF(iter);
    return !PyErr_Occurred();
}

// A sequence whose items are converted as T (rows of a matrix, layers of rows).
template <class T>
bool from_python(PyObject* obj, std::vector<T>& out) {
    out.clear();
    return check_sequence(obj) &&
           for_each_item(obj, [&out](PyObject* item) { return from_python(item, out.emplace_back()); });
}

template <class T>
bool convert(Argument arg, T& out) {
    if (from_python(arg.value, out)) return true;
    add_processing_note(arg.name);
    return false;
}

// Converts an argument that was given; an omitted one leaves `out` as it is.
template <class T>
bool convert_given(Argument arg, T& out) {
    return arg.value == nullptr || convert(arg, out);
}

// Converts the N arguments declared from position `First` on, in order, stopping at a failure.
template <std::size_t First, const auto& Decl, class T, std::size_t N>
bool convert_each(const Arguments<Decl>& args, std::array<T, N>& out) {
    static_assert(First + N <= Arguments<Decl>::size, "more arguments converted than the declaration has");
    for (std::size_t i = 0; i < N; ++i) {
        if (!convert(args.by_position(First + i), out[i])) return false;
    }
    return true;
}

bool check_dict(Argument arg);
// Checks that the argument is an instance of `type`, whose name is `type_name`.
bool check_instance(Argument arg, PyTypeObject* type, const char* type_name);

}  // namespace ovik::py
