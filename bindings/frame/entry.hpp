#pragma once
// Entry points: CPython's calling conventions around the bodies of the module's callables. Each
// entry binds the arguments its declaration describes and runs its body behind the boundary that
// turns any escaping C++ exception into a Python exception; a body only converts and calls the
// core. Bodies take, by the declaration's kind:
//   method      PyObject* (PyObject* self, const Arguments<Decl>&), or (PyObject* self) without parameters
//   function    PyObject* (const Arguments<Decl>&)
//   constructor PyObject* (PyTypeObject* type, const Arguments<Decl>&)
#include <Python.h>

#include <array>
#include <cstddef>
#include <exception>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "bindings/frame/arguments.hpp"
#include "bindings/frame/errors.hpp"

namespace ovik::py {

// The boundary of every entry point: no C++ exception crosses into the interpreter.
template <class Body>
PyObject* guard(const Body& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::length_error&) {
        return PyErr_NoMemory();  // a vector larger than memory can ever hold
    } catch (const std::exception& e) {
        return raise_internal(e.what());
    } catch (...) {
        return raise_internal(nullptr);
    }
}

template <const auto& Decl, auto Body>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guard([=] {
        Arguments<Decl> bound;
        if (!bound.bind(self, args, nargs, kwnames)) return static_cast<PyObject*>(nullptr);
        if constexpr (Decl.callable == Callable::Function) {
            return Body(bound);
        } else {
            return Body(self, bound);
        }
    });
}

template <auto Body>
PyObject* noargs_entry(PyObject* self, PyObject*) noexcept {
    return guard([=] { return Body(self); });
}

template <const auto& Decl, auto Body>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    static_assert(Decl.callable == Callable::Constructor, "only a constructor declaration fills tp_new");
    return guard([=] {
        Arguments<Decl> bound;
        if (!bound.bind(args, kwargs)) return static_cast<PyObject*>(nullptr);
        return Body(type, bound);
    });
}

// The entries of the type slots that take only the object (repr) and of property getters.
template <auto Body>
PyObject* unary_entry(PyObject* self) noexcept {
    return guard([=] { return Body(self); });
}
template <auto Body>
PyObject* getter_entry(PyObject* self, void*) noexcept {
    return guard([=] { return Body(self); });
}

// The method-table entry of the callable `Decl` describes, running `Body`.
template <const auto& Decl, auto Body>
PyMethodDef method_def() {
    static_assert(Decl.callable != Callable::Constructor, "a constructor goes into the type's tp_new slot, not its method table");
    // CPython stores every calling convention as a PyCFunction and calls it by its flags.
    const auto as_cfunction = [](auto entry) { return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry)); };
    if constexpr (Decl.params.size() == 0 && Decl.callable == Callable::Method) {
        return {Decl.name, as_cfunction(&noargs_entry<Body>), METH_NOARGS, docstring<Decl>()};
    } else {
        return {Decl.name, as_cfunction(&fastcall_entry<Decl, Body>), METH_FASTCALL | METH_KEYWORDS,
                docstring<Decl>()};
    }
}

}  // namespace ovik::py
