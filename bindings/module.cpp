// The module definition: one execution slot that registers the classes and functions.
#include <exception>

#include "bindings/frame/conversions.hpp"
#include "bindings/frame/entry.hpp"
#include "bindings/frame/errors.hpp"
#include "bindings/registry.hpp"

namespace ovik::py {
namespace {

PyObject* all_list(PyObject* module) {
    // The module's own __getattr__ takes part here. With no __all__ yet, the lookup falls through
    // to module_getattr, which raises the AttributeError that is cleared below.
    PyObject* all = PyObject_GetAttrString(module, "__all__");
    if (all != nullptr) return all;
    // Only AttributeError means that the list does not exist yet. Another exception stays set and
    // fails the registration.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    all = PyList_New(0);
    if (all != nullptr && PyObject_SetAttrString(module, "__all__", all) < 0) Py_CLEAR(all);
    return all;
}

// Appends `name` to __all__ and sets the attribute; steals `value`.
int add_export(PyObject* module, const char* name, PyObject* value) {
    // A null value is a failed creation in the caller's argument, so callers can pass a fresh
    // object without testing it first.
    if (value == nullptr) return -1;
    PyObject* all = all_list(module);
    PyObject* text = all ? PyUnicode_FromString(name) : nullptr;
    const bool appended = text != nullptr && PyList_Append(all, text) == 0;
    Py_XDECREF(text);
    Py_XDECREF(all);
    // Setting the attribute takes its own reference, so the stolen one is dropped on success and
    // failure alike.
    const int result = appended ? PyObject_SetAttrString(module, name, value) : -1;
    Py_DECREF(value);
    return result;
}

int register_class(PyObject* module, PyTypeObject* (*type_getter)()) {
    PyTypeObject* type = type_getter();
    if (type == nullptr) return -1;
    PyObject* name = PyType_GetName(type);
    const char* text = name != nullptr ? PyUnicode_AsUTF8AndSize(name, nullptr) : nullptr;
    // The text points into the name object's cached UTF-8, so the name is released only after the
    // export. The extra reference is the one add_export steals; the getter's own stays untouched.
    const int result = text != nullptr ? add_export(module, text, Py_NewRef(reinterpret_cast<PyObject*>(type))) : -1;
    Py_XDECREF(name);
    return result;
}

// Exports the table's entries up to the null name and stops at the first failure. Function objects
// keep a pointer to their PyMethodDef, so the tables must outlive them, as static arrays do.
int register_functions(PyObject* module, PyMethodDef* defs) {
    PyObject* module_name = PyModule_GetNameObject(module);
    if (module_name == nullptr) return -1;
    int result = 0;
    for (PyMethodDef* def = defs; def->ml_name != nullptr && result == 0; ++def) {
        result = add_export(module, def->ml_name, PyCFunction_NewEx(def, module, module_name));
    }
    Py_DECREF(module_name);
    return result;
}

// `InternalError` is not set at import: the type is created on first use, and the first lookup of
// the name may be that use. Every other missing name fails as for any module.
PyObject* lookup_missing_attribute(PyObject* module, PyObject* name) {
    if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "InternalError") == 0) {
        // A null type passes through as a failed lookup instead of being dereferenced.
        return Py_XNewRef(internal_error_type());
    }
    PyObject* module_name = PyModule_GetNameObject(module);
    if (module_name == nullptr) return nullptr;
    PyErr_Format(PyExc_AttributeError, "module '%U' has no attribute '%S'", module_name, name);
    Py_DECREF(module_name);
    return nullptr;
}

// The interpreter calls this through a C function pointer, which no C++ exception may cross, so
// the lookup runs inside guard.
PyObject* module_getattr(PyObject* module, PyObject* name) noexcept {
    return guard([=] { return lookup_missing_attribute(module, name); });
}

PyMethodDef module_methods[] = {
    {"__getattr__", module_getattr, METH_O,
     "__getattr__($module, name, /)\n--\n\nResolves `InternalError`, the internal-error type, created on first use."},
    {nullptr, nullptr, 0, nullptr},
};

int exec_module(PyObject* module) noexcept {
    try {
        if (!PyModule_Check(module)) {
            raise_cast_error(module, "PyModule");
            return -1;
        }
        // This order is also the order of names in a new __all__: the six classes first, then the
        // functions table by table.
        for (auto* type_getter : {cfdl_type, pfdl_type, ffdl_type, mimo_cfdl_type, mimo_pfdl_type, mimo_ffdl_type}) {
            if (register_class(module, type_getter) < 0) return -1;
        }
        for (auto* table : {initial_estimate_functions, ffdl_tuning_functions, parameter_file_functions}) {
            if (register_functions(module, table()) < 0) return -1;
        }
        return 0;
    } catch (const std::exception& e) {
        raise_internal(e.what());
    } catch (...) {
        raise_internal(nullptr);
    }
    return -1;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

// A state size of zero means that the module keeps no per-module data, and multi-phase
// initialization requires a size that is not negative.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_ovik_core",
    "Python 模块入口。\n\n导出三个控制器类与整定函数到 `_ovik_core` 模块。",
    0,
    module_methods,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace ovik::py

// Returns the definition, not a finished module. The import machinery creates the module from it
// and then runs the exec slot. The suffix after PyInit_ must match the module's name.
PyMODINIT_FUNC PyInit__ovik_core() { return PyModuleDef_Init(&ovik::py::module_def); }
