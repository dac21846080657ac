#pragma once
// The single-loop classes' shared pieces: their object types, names and defaults, used by the
// classes themselves, by pickling and by the module functions that take a controller.
#include <Python.h>

#include <cstdint>

#include "bindings/frame.hpp"
#include "ovik/form.hpp"
#include "ovik/siso.hpp"

namespace ovik::py {

struct CfdlClass {
    using Core = siso::CfdlController;
    using Payload = Core;
    static Core& core(Payload& p) { return p; }
    static constexpr const char* name = "CFDLController";
    static constexpr Form form = Form::Cfdl;
    static constexpr std::uint64_t default_l_y = 0;
    static constexpr std::uint64_t default_l_u = 1;
};

struct PfdlClass {
    using Core = siso::PfdlController;
    using Payload = Core;
    static Core& core(Payload& p) { return p; }
    static constexpr const char* name = "PFDLController";
    static constexpr Form form = Form::Pfdl;
    static constexpr std::uint64_t default_l_y = 0;
    static constexpr std::uint64_t default_l_u = 2;
};

struct FfdlClass {
    using Core = siso::FfdlController;
    using Payload = Core;
    static Core& core(Payload& p) { return p; }
    static constexpr const char* name = "FFDLController";
    static constexpr Form form = Form::Ffdl;
    static constexpr std::uint64_t default_l_y = 1;
    static constexpr std::uint64_t default_l_u = 2;
};

// Pickling (defined beside the state dictionary's format).
template <class Class>
PyObject* getnewargs(PyObject* self);
template <class Class>
PyObject* getstate(PyObject* self);
template <class Class>
PyObject* setstate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The eleven parameters as Python values, in constructor order.
PyObject* config_tuple(const siso::Config& config);

// Builds the core controller of `Class` from a validated record (ValueError on OrderMismatch).
template <class Class>
PyObject* new_object(PyTypeObject* type, const siso::Config& config);

}  // namespace ovik::py
