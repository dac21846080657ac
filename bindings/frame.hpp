#pragma once
// The binding layer shared by every Python-facing class and function: argument binding with
// the fixed error texts, conversions that note which parameter failed, the per-object access
// flag, conversion of core errors, the internal-error exception and heap-type creation.
//
// Every entry point is `declaration + body`: a Signature names the callable and its parameters,
// `bind` fills one slot per parameter, the `arg_*` conversions turn slots into C++ values, and
// `entry<Body>` is the boundary that turns any escaping C++ exception into the internal error.
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovik::py {

// ---------------------------------------------------------------- argument binding

struct Param {
    const char* name;
    bool required = true;
};

struct Signature {
    const char* owner;  // the class of a method; nullptr for a module function
    const char* name;
    std::span<const Param> params;
};

// Binds positional and keyword arguments of a fastcall onto one slot per parameter (borrowed
// references; nullptr for an omitted optional parameter). On failure sets the TypeError and
// returns false.
bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** slots);
// The same for the tuple-and-dict convention of a type's constructor slot.
bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots);

// ---------------------------------------------------------------- conversions
// The `as_*` functions convert a value and leave the conversion's own exception pending on
// failure. The `arg_*` functions do the same for a declared parameter and attach the note
// "while processing '<name>'" to the exception.

inline bool as_float(PyObject* obj, double& out) {
    out = PyFloat_AsDouble(obj);
    return !(out == -1.0 && PyErr_Occurred());
}
bool as_unsigned(PyObject* obj, std::uint64_t& out);
bool as_optional_float(PyObject* obj, std::optional<double>& out);
bool as_float_sequence(PyObject* obj, std::vector<double>& out);
// True for objects the sequence conversions accept; otherwise sets their TypeError (a `str`
// is refused, other non-sequences get the cast error naming "Sequence").
bool check_sequence(PyObject* obj);
// A sequence whose items are converted by `Item`, in order.
template <class T, bool (*Item)(PyObject*, T&)>
bool as_sequence_of(PyObject* obj, std::vector<T>& out) {
    out.clear();
    if (!check_sequence(obj)) return false;
    PyObject* iter = PyObject_GetIter(obj);
    if (iter == nullptr) return false;
    while (PyObject* item = PyIter_Next(iter)) {
        const bool ok = Item(item, out.emplace_back());
        Py_DECREF(item);
        if (!ok) {
            Py_DECREF(iter);
            return false;
        }
    }
    Py_DECREF(iter);
    return !PyErr_Occurred();
}
bool as_bool(PyObject* obj, bool& out);
bool as_text(PyObject* obj, std::string& out);
bool is_dict(PyObject* obj);  // sets the cast error naming "dict" when false

// Sets the TypeError "'{type}' object is not an instance of '{expected}'" (or the None form).
void raise_cast_error(PyObject* obj, const char* expected);

// Attaches "while processing '<name>'" to the pending exception.
void add_processing_note(const char* name);

inline bool arg_float(PyObject* obj, const char* name, double& out) {
    if (as_float(obj, out)) return true;
    add_processing_note(name);
    return false;
}

template <class T, bool (*Convert)(PyObject*, T&)>
bool noted(PyObject* obj, const char* name, T& out) {
    if (Convert(obj, out)) return true;
    add_processing_note(name);
    return false;
}
inline bool arg_unsigned(PyObject* o, const char* n, std::uint64_t& v) { return noted<std::uint64_t, as_unsigned>(o, n, v); }
inline bool arg_optional_float(PyObject* o, const char* n, std::optional<double>& v) { return noted<std::optional<double>, as_optional_float>(o, n, v); }
inline bool arg_float_sequence(PyObject* o, const char* n, std::vector<double>& v) { return noted<std::vector<double>, as_float_sequence>(o, n, v); }
inline bool arg_bool(PyObject* o, const char* n, bool& v) { return noted<bool, as_bool>(o, n, v); }
inline bool arg_text(PyObject* o, const char* n, std::string& v) { return noted<std::string, as_text>(o, n, v); }
bool arg_dict(PyObject* obj, const char* name);
// Checks that `obj` is an instance of `type` (whose name is `type_name`), noting `name`.
bool arg_instance(PyObject* obj, PyTypeObject* type, const char* type_name, const char* name);

// Like arg_float, but an omitted parameter (nullptr) takes `fallback`.
inline bool arg_float_or(PyObject* obj, const char* name, double fallback, double& out) {
    if (obj == nullptr) {
        out = fallback;
        return true;
    }
    return arg_float(obj, name, out);
}
bool arg_unsigned_or(PyObject* obj, const char* name, std::uint64_t fallback, std::uint64_t& out);

// ---------------------------------------------------------------- results

PyObject* float_list(std::span<const double> values);
inline PyObject* optional_float(const std::optional<double>& v) {
    if (v) return PyFloat_FromDouble(*v);
    Py_RETURN_NONE;
}
// Builds a tuple, stealing the given new references; releases them all if any is null.
PyObject* steal_tuple(std::initializer_list<PyObject*> items);

// ---------------------------------------------------------------- access flag

// One counter per object: 0 free, n > 0 shared holders, kExclusive an exclusive holder.
// Every call holds the interpreter lock from start to end and no Python code runs between a
// flag's test and its update, so a conflict can only come from re-entry or a thread switch
// inside a call's Python hooks: relaxed loads and stores suffice, no locked instruction.
class AccessFlag {
public:
    static constexpr std::uint32_t kExclusive = UINT32_MAX;
    std::atomic<std::uint32_t> state{0};
};

enum class AccessConflict { RuntimeError, InternalError };

class SharedAccess {
public:
    explicit SharedAccess(AccessFlag& flag, AccessConflict on_conflict = AccessConflict::RuntimeError)
        : flag_(flag) {
        const std::uint32_t current = flag_.state.load(std::memory_order_relaxed);
        held_ = current < AccessFlag::kExclusive - 1;
        if (held_) {
            flag_.state.store(current + 1, std::memory_order_relaxed);
        } else {
            raise_conflict(on_conflict);
        }
    }
    ~SharedAccess() {
        if (held_) flag_.state.store(flag_.state.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    }
    SharedAccess(const SharedAccess&) = delete;
    SharedAccess& operator=(const SharedAccess&) = delete;
    explicit operator bool() const { return held_; }

private:
    static void raise_conflict(AccessConflict on_conflict);
    AccessFlag& flag_;
    bool held_;
};

class ExclusiveAccess {
public:
    explicit ExclusiveAccess(AccessFlag& flag, AccessConflict on_conflict = AccessConflict::RuntimeError)
        : flag_(flag) {
        held_ = flag_.state.load(std::memory_order_relaxed) == 0;
        if (held_) {
            flag_.state.store(AccessFlag::kExclusive, std::memory_order_relaxed);
        } else {
            raise_conflict(on_conflict);
        }
    }
    ~ExclusiveAccess() {
        if (held_) flag_.state.store(0, std::memory_order_relaxed);
    }
    ExclusiveAccess(const ExclusiveAccess&) = delete;
    ExclusiveAccess& operator=(const ExclusiveAccess&) = delete;
    explicit operator bool() const { return held_; }

private:
    static void raise_conflict(AccessConflict on_conflict);
    AccessFlag& flag_;
    bool held_;
};

// ---------------------------------------------------------------- errors

PyObject* value_error(std::string_view message);  // returns nullptr

// Raises the internal-error exception (derived from BaseException) with `text`, or a fixed
// generic text when `text` is null, after reporting it on stderr. Returns nullptr.
PyObject* raise_internal(const char* text);
// The internal-error type, created on first use (nullptr with an exception set on failure).
PyObject* internal_error_type();

// The boundary of every entry point: no C++ exception crosses into the interpreter.
template <auto Body, class... Args>
PyObject* guarded(Args... args) noexcept {
    try {
        return Body(args...);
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

template <auto Body>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guarded<Body>(self, args, nargs, kwnames);
}
template <auto Body>
PyObject* noargs(PyObject* self, PyObject*) noexcept {
    return guarded<Body>(self);
}
template <auto Body>
PyObject* unary(PyObject* self) noexcept {
    return guarded<Body>(self);
}
template <auto Body>
PyObject* getset_getter(PyObject* self, void*) noexcept {
    return guarded<Body>(self);
}

// PyMethodDef entries for the two calling conventions used here.
template <auto Body>
constexpr PyMethodDef method_def(const char* name, const char* doc) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall<Body>)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}
template <auto Body>
constexpr PyMethodDef noargs_def(const char* name, const char* doc) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&noargs<Body>)), METH_NOARGS, doc};
}

// ---------------------------------------------------------------- objects and types

// The Python object around one core value `T`, with its access flag.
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

// A class binding names its traits: `name`, the object's `Payload` and `core(Payload&)`, the
// core controller inside it.
template <class Class>
AccessFlag& access_of(PyObject* self) {
    return object_of<typename Class::Payload>(self).access;
}
template <class Class>
auto& core_of(PyObject* self) {
    return Class::core(object_of<typename Class::Payload>(self).value);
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

}  // namespace ovik::py
