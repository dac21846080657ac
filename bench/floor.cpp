// _ovik_floor: the cost of a controller call without the controller. Its one class, CallFloor,
// has a method for each call shape of the real classes, bound and converted by the same binding
// layer and answered with a result of the same shape, but it does no control work. What the
// real methods cost beyond these is what the controllers themselves add.
#include <Python.h>

#include <array>
#include <cstdint>
#include <vector>

#include "bindings/frame/conversions.hpp"
#include "bindings/frame/entry.hpp"
#include "bindings/frame/errors.hpp"
#include "bindings/frame/objects.hpp"
#include "bindings/frame/results.hpp"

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

constexpr auto kConstructor = constructor_declaration("CallFloor", std::array<Param, 1>{{{"width"}}},
                                                      "The call shapes of the controllers, doing nothing.");

PyObject* construct(PyTypeObject* type, const Arguments<kConstructor>& args) {
    std::uint64_t width;
    if (!convert(args.only(), width)) return nullptr;
    return make_object(type, Floor{std::vector<double>(width, 0.5), {}, {}});
}

constexpr auto kUpdateCfdl = method("update_cfdl", {{"y"}, {"yd"}});
constexpr auto kUpdate = method("update", {{"y"}, {"yd"}});
constexpr auto kUpdateLogged = method("update_logged", {{"y"}, {"yd"}});
constexpr auto kUpdateMulti = method("update_multi", {{"y"}, {"yd"}});

// Two floats in, a 5-tuple of floats out: CFDLController.update.
PyObject* update_cfdl(PyObject*, const Arguments<kUpdateCfdl>& args) {
    double y, yd;
    if (!convert(args["y"], y) || !convert(args["yd"], yd)) return nullptr;
    return steal_tuple({PyFloat_FromDouble(y), PyFloat_FromDouble(yd), PyFloat_FromDouble(y),
                        PyFloat_FromDouble(yd), PyFloat_FromDouble(y)});
}

// Two floats in, one float out: PFDLController.update and FFDLController.update.
PyObject* update(PyObject*, const Arguments<kUpdate>& args) {
    double y, yd;
    if (!convert(args["y"], y) || !convert(args["yd"], yd)) return nullptr;
    return PyFloat_FromDouble(yd);
}

// Two floats in, (float, float, list, float, list) out: update_logged.
PyObject* update_logged(PyObject* self, const Arguments<kUpdateLogged>& args) {
    double y, yd;
    if (!convert(args["y"], y) || !convert(args["yd"], yd)) return nullptr;
    const std::vector<double>& v = floor_of(self).logged_vector;
    return steal_tuple({PyFloat_FromDouble(yd), PyFloat_FromDouble(y), float_list(v), PyFloat_FromDouble(yd),
                        float_list(v)});
}

// Two sequences of dim floats in, a list of dim floats out: the multi-loop update.
PyObject* update_multi(PyObject* self, const Arguments<kUpdateMulti>& args) {
    Floor& f = floor_of(self);
    if (!convert(args["y"], f.y) || !convert(args["yd"], f.yd)) return nullptr;
    if (f.y.size() != f.yd.size()) return value_error("y and yd differ in length");
    return float_list(f.yd);
}

PyMethodDef methods[] = {
    method_def<kUpdateCfdl, update_cfdl>(),
    method_def<kUpdate, update>(),
    method_def<kUpdateLogged, update_logged>(),
    method_def<kUpdateMulti, update_multi>(),
    {nullptr, nullptr, 0, nullptr},
};

int exec_module(PyObject* module) noexcept {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&constructor_entry<kConstructor, construct>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_object<Floor>)},
        {Py_tp_methods, methods},
        {Py_tp_doc, const_cast<char*>(docstring<kConstructor>())},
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
