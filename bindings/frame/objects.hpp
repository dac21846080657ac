#pragma once
// The Python objects around core values and the creation of their heap types.
#include <Python.h>

#include <new>
#include <type_traits>
#include <utility>

#include "bindings/frame/access.hpp"
#include "bindings/frame/declaration.hpp"
#include "bindings/frame/entry.hpp"

namespace ovik::py {

// The Python object around one value `T`, with its access flag.
template <class T>
struct Object {
    PyObject_HEAD
    AccessFlag access;
    T value;
};

template <class T>
Object<T>& object_of(PyObject* self) {
    return *reinterpret_cast<Object<T>*>(self);
}

// The traits a class binding derives from: the core controller it wraps and the payload its
// objects hold, either the controller itself or a record whose member `core` is the controller.
template <class CoreType, class PayloadType = CoreType>
struct ClassBinding {
    using Core = CoreType;
    using Payload = PayloadType;
    static Core& core(Payload& payload) {
        if constexpr (std::is_same_v<Core, Payload>) {
            return payload;
        } else {
            return payload.core;
        }
    }
};

template <class Class>
AccessFlag& access_of(PyObject* self) {
    return object_of<typename Class::Payload>(self).access;
}
template <class Class>
auto& core_of(PyObject* self) {
    return Class::core(object_of<typename Class::Payload>(self).value);
}

// A body that runs `Read` on the object's core under shared access and returns its result.
template <class Class, auto Read>
PyObject* read_core(PyObject* self) {
    SharedAccess access(access_of<Class>(self));
    return access ? Read(std::as_const(core_of<Class>(self))) : nullptr;
}

// Allocates an instance of `type` and moves `value` into it (nullptr with an exception set).
template <class T>
PyObject* make_object(PyTypeObject* type, T&& value) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (self == nullptr) return nullptr;
    auto* obj = reinterpret_cast<Object<std::decay_t<T>>*>(self);
    new (&obj->access) AccessFlag();
    new (&obj->value) std::decay_t<T>(std::forward<T>(value));
    return self;
}

template <class T>
void dealloc_object(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    auto* obj = reinterpret_cast<Object<T>*>(self);
    obj->value.~T();
    obj->access.~AccessFlag();
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
}

// Creates a heap type that cannot be subclassed, has no instance dict or weak references and
// is not tracked by the cyclic collector. Reports failures as
// "An error occurred while initializing class {}".
PyTypeObject* create_type(const char* qualified_name, const char* class_name, int basicsize, PyType_Slot* slots);

// Creates the type of a class binding from its constructor's declaration `Class::constructor`
// (name, docstring), its `Payload` and the bodies of its constructor and repr.
template <class Class, auto Construct, auto Repr>
PyTypeObject* create_class_type(PyMethodDef* methods, PyGetSetDef* properties = nullptr) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&constructor_entry<Class::constructor, Construct>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_object<typename Class::Payload>)},
        {Py_tp_repr, reinterpret_cast<void*>(&unary_entry<Repr>)},
        {Py_tp_methods, methods},
        {Py_tp_doc, const_cast<char*>(docstring<Class::constructor>())},
        // Without properties this entry ends the list, as the one after it does otherwise.
        {properties != nullptr ? Py_tp_getset : 0, properties},
        {0, nullptr},
    };
    return create_type(qualified_name<Class::constructor>(), Class::constructor.name,
                       static_cast<int>(sizeof(Object<typename Class::Payload>)), slots);
}

// The type `Create` makes, made on the first call that succeeds and kept for the module's life.
template <PyTypeObject* (*Create)()>
PyTypeObject* created_once() {
    static PyTypeObject* type = nullptr;
    if (type == nullptr) type = Create();
    return type;
}

}  // namespace ovik::py
