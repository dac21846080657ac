/*
 * Creates a heap type from its slots; on failure it raises a RuntimeError naming the class,
 * chained to the original exception.
 */
#include "bindings/frame/objects.hpp"

namespace ovik::py {

PyTypeObject* create_type(const char* qualified_name, const char* class_name, int basicsize, PyType_Slot* slots) {
    PyType_Spec definition{qualified_name, basicsize, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
    PyObject* type = PyType_FromSpec(&definition);
    if (type == nullptr) {
        // Taken off first, because PyErr_Format would replace it and lose the cause.
        PyObject* cause = PyErr_GetRaisedException();
        PyErr_Format(PyExc_RuntimeError, "An error occurred while initializing class %s", class_name);
        PyObject* exc = PyErr_GetRaisedException();
        PyException_SetCause(exc, cause);
        PyErr_SetRaisedException(exc);
        return nullptr;
    }
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace ovik::py
