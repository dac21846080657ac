/*
 * Packs new references into a tuple, owning them whether it succeeds or fails.
 */
#include "bindings/frame/results.hpp"

#include <algorithm>

namespace ovik::py {

PyObject* steal_tuple(std::initializer_list<PyObject*> items) {
    const bool complete = std::all_of(items.begin(), items.end(), [](PyObject* o) { return o != nullptr; });
    PyObject* tuple = complete ? PyTuple_New(static_cast<Py_ssize_t>(items.size())) : nullptr;
    if (tuple == nullptr) {
        // Also reached when PyTuple_New fails, with every item still to release.
        for (PyObject* o : items) Py_XDECREF(o);
        return nullptr;
    }
    Py_ssize_t i = 0;
    // PyTuple_SetItem steals each reference.
    for (PyObject* o : items) PyTuple_SetItem(tuple, i++, o);
    return tuple;
}

}  // namespace ovik::py
