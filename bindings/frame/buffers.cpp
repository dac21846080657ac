/*
 * Gives access to an argument's C-contiguous float64 buffer as a span over the exporter's own
 * memory, which the destructor releases.
 */
#include "bindings/frame/buffers.hpp"

#include <cstring>

#include "bindings/frame/conversions.hpp"

namespace ovik::py {

DoubleBuffer::~DoubleBuffer() {
    if (held_) PyBuffer_Release(&view_);
}

bool DoubleBuffer::acquire(Argument arg, bool writable, bool none_is_empty) {
    if (none_is_empty && arg.value == Py_None) return true;
    const int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
    if (PyObject_GetBuffer(arg.value, &view_, flags) < 0) {
        add_processing_note(arg.name);
        return false;
    }
    // Set before the format check so that the destructor also releases a buffer refused below.
    held_ = true;
    if (view_.itemsize != static_cast<Py_ssize_t>(sizeof(double)) || view_.format == nullptr ||
        std::strcmp(view_.format, "d") != 0) {
        PyErr_Format(PyExc_TypeError, "%s must be an array of float64 values", arg.name);
        return false;
    }
    // The buffer length is in bytes, so 24 bytes give three values.
    values_ = {static_cast<double*>(view_.buf), static_cast<std::size_t>(view_.len) / sizeof(double)};
    return true;
}

}  // namespace ovik::py
