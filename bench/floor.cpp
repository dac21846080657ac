// _ovik_floor: the cost of a controller call without the controller. Its one class, CallFloor,
// has a method for each call shape of the real classes, bound and converted by the same binding
// layer and answered with a result of the same shape, but it does no control work. What the
// real methods cost beyond these is what the controllers themselves add.
#include <Python.h>

#include <cstdint>
#include <vector>

#include "bindings/frame.hpp"

namespace ovik::py {
namespace {

// Dummy results are read from here; the step inputs are converted into the buffers as the
// multi-loop classes do, so that no call allocates beyond its result.
struct Floor {
    std::vector<double> logged_vector;  // stands for delta_h and phi of a logged step
    std::vector<double> y;
    std::vector<double> yd;
};

using FloorObject = Object<Floor>;

Floor& floor_of(PyObject* self) { return object_of<Floor>(self).value; }

constexpr Param kConstructorParams[] = {{"width"}};
constexpr Param kStepParams[] = {{"y"}, {"yd"}};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* a[1];
    if (!bind({"CallFloor", "__new__", kConstructorParams}, args, kwargs, a)) return nullptr;
    std::uint64_t width;
    if (!arg_unsigned(a[0], "width", width)) return nullptr;
    return make_object(type, Floor{std::vector<double>(width, 0.5), {}, {}});
}

PyObject* construct_slot(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded<construct>(type, args, kwargs);
}

// Two floats in, a 5-tuple of floats out: CFDLController.update.
PyObject* update_cfdl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[2];
    if (!bind({"CallFloor", "update_cfdl", kStepParams}, args, nargs, kwnames, a)) return nullptr;
    double y, yd;
    if (!arg_float(a[0], "y", y) || !arg_float(a[1], "yd", yd)) return nullptr;
    return steal_tuple({PyFloat_FromDouble(y), PyFloat_FromDouble(yd), PyFloat_FromDouble(y),
                        PyFloat_FromDouble(yd), PyFloat_FromDouble(y)});
}

// Two floats in, one float out: PFDLController.update and FFDLController.update.
PyObject* update(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[2];
    if (!bind({"CallFloor", "update", kStepParams}, args, nargs, kwnames, a)) return nullptr;
    double y, yd;
    if (!arg_float(a[0], "y", y) || !arg_float(a[1], "yd", yd)) return nullptr;
    return PyFloat_FromDouble(yd);
}

// Two floats in, (float, float, list, float, list) out: update_logged.
PyObject* update_logged(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[2];
    if (!bind({"CallFloor", "update_logged", kStepParams}, args, nargs, kwnames, a)) return nullptr;
    double y, yd;
    if (!arg_float(a[0], "y", y) || !arg_float(a[1], "yd", yd)) return nullptr;
    const std::vector<double>& v = floor_of(self).logged_vector;
    return steal_tuple({PyFloat_FromDouble(yd), PyFloat_FromDouble(y), float_list(v), PyFloat_FromDouble(yd),
                        float_list(v)});
}

// Two sequences of dim floats in, a list of dim floats out: the multi-loop update.
PyObject* update_multi(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[2];
    if (!bind({"CallFloor", "update_multi", kStepParams}, args, nargs, kwnames, a)) return nullptr;
    Floor& f = floor_of(self);
    if (!arg_float_sequence(a[0], "y", f.y) || !arg_float_sequence(a[1], "yd", f.yd)) return nullptr;
    if (f.y.size() != f.yd.size()) return value_error("y and yd differ in length");
    return float_list(f.yd);
}

PyMethodDef methods[] = {
    method_def<update_cfdl>("update_cfdl", "update_cfdl($self, y, yd)\n--\n\n"),
    method_def<update>("update", "update($self, y, yd)\n--\n\n"),
    method_def<update_logged>("update_logged", "update_logged($self, y, yd)\n--\n\n"),
    method_def<update_multi>("update_multi", "update_multi($self, y, yd)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

int exec_module(PyObject* module) noexcept {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&construct_slot)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_object<Floor>)},
        {Py_tp_methods, methods},
        {Py_tp_doc, const_cast<char*>("CallFloor(width)\n--\n\nThe call shapes of the controllers, doing nothing.")},
        {0, nullptr},
    };
    PyTypeObject* type = create_type("_ovik_floor.CallFloor", "CallFloor", static_cast<int>(sizeof(FloorObject)), slots);
    if (type == nullptr) return -1;
    const int added = PyModule_AddObjectRef(module, "CallFloor", reinterpret_cast<PyObject*>(type));
    Py_DECREF(type);
    return added < 0 ? -1 : 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_ovik_floor", "Benchmark floor: the controllers' call shapes without the work.", 0,
    nullptr,           module_slots,  nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace ovik::py

PyMODINIT_FUNC PyInit__ovik_floor() { return PyModuleDef_Init(&ovik::py::module_def); }
