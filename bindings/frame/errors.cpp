/*
 * Turns failures into pending Python exceptions and returns nullptr, so a caller can return the
 * result directly. raise_internal takes its exception type from internal_error_type, which builds
 * it once and keeps it.
 */
#include "bindings/frame/errors.hpp"

#include <cstdio>
#include <string>

#include "bindings/frame/declaration.hpp"

namespace ovik::py {

PyObject* value_error(std::string_view message) {
    PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
    if (text != nullptr) {
        PyErr_SetObject(PyExc_ValueError, text);
        Py_DECREF(text);
    }
    return nullptr;
}

PyObject* internal_error_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) {
        // On failure the static stays null, so the next call tries again.
        type = PyErr_NewExceptionWithDoc(static_text<[] { return std::string(kModuleName) + ".InternalError"; }>(),
                                         "ovik 内部错误：不应发生的情况，控制器已保持可用。",
                                         PyExc_BaseException, nullptr);
    }
    return type;
}

PyObject* raise_internal(const char* text) {
    const char* message = text != nullptr ? text : "ovik 内部错误";
    std::fprintf(stderr, "ovik._ovik_core: internal error: %s\n", message);
    PyObject* type = internal_error_type();
    // With no type, the exception from its failed creation stays pending instead.
    if (type != nullptr) PyErr_SetString(type, message);
    return nullptr;
}

}  // namespace ovik::py
