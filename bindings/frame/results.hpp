#pragma once
// Results: C++ values as new Python references, nullptr with the exception set on failure, no
// reference left behind on any path.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

namespace ovik::py {

// A list of `size` items, item i being `make_item(i)` (a new reference or nullptr).
template <class MakeItem>
PyObject* new_list(std::size_t size, MakeItem&& make_item) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(size));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < size; ++i) {
        PyObject* item = make_item(i);
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

inline PyObject* float_list(std::span<const double> values) {
    return new_list(values.size(), [values](std::size_t i) { return PyFloat_FromDouble(values[i]); });
}

inline PyObject* to_python(double value) { return PyFloat_FromDouble(value); }
inline PyObject* to_python(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }
inline PyObject* to_python(const std::optional<double>& value) {
    return value ? PyFloat_FromDouble(*value) : Py_NewRef(Py_None);
}

// A tuple of the given new references, which it steals; releases them all if any is null.
PyObject* steal_tuple(std::initializer_list<PyObject*> items);

}  // namespace ovik::py
