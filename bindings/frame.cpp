/*
 * Binds Python call arguments to parameter slots, converts them to C++ values and builds results,
 * exceptions and types for the interpreter. A call goes through one of the two bind overloads,
 * which leave borrowed references in the slots and null for an omitted optional parameter; the
 * conversions then read those slots. Failure is reported the same way throughout: a Python
 * exception is set and false or null is returned, so callers only pass it on. The access conflicts
 * at the end use the same error helpers.
 */
#include "bindings/frame.hpp"

#include <algorithm>
#include <cstdio>

namespace ovik::py {

// ---------------------------------------------------------------- argument binding

namespace {

const char* was_were(Py_ssize_t n) { return n == 1 ? "was" : "were"; }

// "Class.method()" for methods, "function()" for module functions.
std::string display_name(const Signature& sig) {
    // A null owner marks a module function, so no class prefix is written.
    std::string display = sig.owner != nullptr ? std::string(sig.owner) + "." : std::string();
    return display + sig.name + "()";
}

Py_ssize_t required_count(const Signature& sig) {
    return std::count_if(sig.params.begin(), sig.params.end(), [](const Param& p) { return p.required; });
}

void raise_too_many_positional(const Signature& sig, Py_ssize_t given) {
    const auto total = static_cast<Py_ssize_t>(sig.params.size());
    const Py_ssize_t required = required_count(sig);
    // With two required parameters and three arguments the text reads "takes 2 positional
    // arguments but 3 were given". If only one of three parameters is required and four are given,
    // it reads "takes from 1 to 3 positional arguments but 4 were given".
    if (required == total) {
        PyErr_Format(PyExc_TypeError, "%s takes %zd positional arguments but %zd %s given", display_name(sig).c_str(), total,
                     given, was_were(given));
    } else {
        PyErr_Format(PyExc_TypeError, "%s takes from %zd to %zd positional arguments but %zd %s given",
                     display_name(sig).c_str(), required, total, given, was_were(given));
    }
}

void raise_missing(const Signature& sig, PyObject* const* slots) {
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < sig.params.size(); ++i) {
        if (sig.params[i].required && slots[i] == nullptr) missing.push_back(sig.params[i].name);
    }
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        // The separator depends on whether this is the last name: three missing names a, b and c
        // give 'a', 'b' and 'c', with no comma before the "and".
        if (i > 0) names += (i + 1 == missing.size()) ? " and " : ", ";
        names += '\'';
        names += missing[i];
        names += '\'';
    }
    PyErr_Format(PyExc_TypeError, "%s missing %zd required positional %s: %s", display_name(sig).c_str(),
                 static_cast<Py_ssize_t>(missing.size()), missing.size() == 1 ? "argument" : "arguments",
                 names.c_str());
}

// Index of the parameter called `key`, or -1.
Py_ssize_t find_param(const Signature& sig, PyObject* key) {
    // A linear scan by text, which needs no prebuilt table of interned names.
    for (std::size_t i = 0; i < sig.params.size(); ++i) {
        if (PyUnicode_CompareWithASCIIString(key, sig.params[i].name) == 0) return static_cast<Py_ssize_t>(i);
    }
    return -1;
}

// Places one keyword argument into its slot.
bool bind_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** slots) {
    const Py_ssize_t index = find_param(sig, key);
    if (index < 0) {
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", display_name(sig).c_str(), key);
        return false;
    }
    // A filled slot means the parameter was already given by position or by an earlier keyword.
    // This works only because unused slots were set to null beforehand.
    if (slots[index] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", display_name(sig).c_str(),
                     sig.params[index].name);
        return false;
    }
    slots[index] = value;
    return true;
}

// Stops at the first gap, but raise_missing scans again so that the message names every missing
// argument. Optional parameters may stay null.
bool check_required(const Signature& sig, PyObject* const* slots) {
    for (std::size_t i = 0; i < sig.params.size(); ++i) {
        if (sig.params[i].required && slots[i] == nullptr) {
            raise_missing(sig, slots);
            return false;
        }
    }
    return true;
}

// Checks the count and clears the slots from nargs on. The first nargs slots are left for the
// caller to fill, and slots must have room for one entry per parameter.
bool bind_positional(const Signature& sig, Py_ssize_t nargs, PyObject** slots) {
    const auto total = static_cast<Py_ssize_t>(sig.params.size());
    if (nargs > total) {
        raise_too_many_positional(sig, nargs);
        return false;
    }
    std::fill(slots + nargs, slots + total, nullptr);
    return true;
}

}  // namespace

bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
    // With no keywords and a full count no slot can be empty or filled twice, so clearing and the
    // required check can be skipped.
    if (kwnames == nullptr && nargs == static_cast<Py_ssize_t>(sig.params.size())) {
        std::copy(args, args + nargs, slots);  // the common call: every argument by position
        return true;
    }
    // The count has to be checked before the copy, or surplus arguments would be written past the
    // end of slots.
    if (!bind_positional(sig, nargs, slots)) return false;
    std::copy(args, args + nargs, slots);
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_Size(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GetItem(kwnames, k);
            // In this calling convention keyword values follow the positional ones in args, in the
            // order of kwnames. With two positional arguments, the first keyword's value is
            // args[2].
            if (key == nullptr || !bind_keyword(sig, key, args[nargs + k], slots)) return false;
        }
    }
    return check_required(sig, slots);
}

// The tuple and dict form of a call, as used by constructors. It follows the same order as the
// overload above: clear, place positional arguments, place keywords, check what is missing.
bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots) {
    const Py_ssize_t nargs = PyTuple_Size(args);
    if (nargs < 0 || !bind_positional(sig, nargs, slots)) return false;
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = PyTuple_GetItem(args, i);
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject* key;
        PyObject* value;
        // PyDict_Next yields borrowed references, so the slots are valid only while the caller's
        // kwargs dict keeps its values.
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!bind_keyword(sig, key, value, slots)) return false;
        }
    }
    return check_required(sig, slots);
}

// ---------------------------------------------------------------- conversions

void raise_cast_error(PyObject* obj, const char* expected) {
    // None is named by value, not by its type, so the message says 'None' instead of 'NoneType'
    // object.
    if (obj == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
        return;
    }
    PyObject* name = PyType_GetName(Py_TYPE(obj));
    if (name == nullptr) return;
    PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name, expected);
    Py_DECREF(name);
}

// Adds the argument's name to the pending exception without changing its type or message. Does
// nothing if no exception is pending.
void add_processing_note(const char* name) {
    // Taking the exception out clears the error indicator, which must be empty while add_note is
    // called. It is put back at the end.
    PyObject* exc = PyErr_GetRaisedException();
    if (exc == nullptr) return;
    PyObject* note = PyUnicode_FromFormat("while processing '%s'", name);
    PyObject* result = note ? PyObject_CallMethod(exc, "add_note", "O", note) : nullptr;
    Py_XDECREF(note);
    if (result == nullptr) {
        PyErr_Clear();  // the conversion's own exception matters more than its note
    } else {
        Py_DECREF(result);
    }
    PyErr_SetRaisedException(exc);
}

bool as_unsigned(PyObject* obj, std::uint64_t& out) {
    // Accepts ints and objects with __index__, but not floats: 3.0 raises a TypeError instead of
    // being truncated.
    PyObject* index = PyNumber_Index(obj);
    if (index == nullptr) return false;
    const unsigned long long value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    // The all-ones value is both the failure result and the valid input 2^64 - 1, so only a
    // pending exception tells them apart. Negative and larger numbers end here with an
    // OverflowError.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = value;
    return true;
}

// A null obj is a parameter the caller omitted. An explicit None is not an omission and goes to
// the conversion.
bool arg_unsigned_or(PyObject* obj, const char* name, std::uint64_t fallback, std::uint64_t& out) {
    if (obj == nullptr) {
        out = fallback;
        return true;
    }
    return arg_unsigned(obj, name, out);
}

bool as_optional_float(PyObject* obj, std::optional<double>& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    double value;
    // A failed conversion leaves out as it was.
    if (!as_float(obj, value)) return false;
    out = value;
    return true;
}

namespace {

// Converts one item; a strong reference is held while Python code may run in its conversion,
// which could otherwise drop the item from a list being converted.
bool append_item(PyObject* item, std::vector<double>& out) {
    double value;
    // Reading an exact float runs no Python code, so the borrowed reference is enough and the
    // common case avoids the reference counting below.
    if (PyFloat_CheckExact(item)) {
        value = PyFloat_AsDouble(item);
    } else {
        Py_INCREF(item);
        const bool ok = as_float(item, value);
        Py_DECREF(item);
        if (!ok) return false;
    }
    out.push_back(value);
    return true;
}

// A lying __len__ must not make us reserve unbounded memory: the length is only a hint.
constexpr Py_ssize_t kReserveLimit = 1 << 16;

}  // namespace

// Strings do satisfy the sequence protocol, so they are refused first; otherwise "12" would be
// iterated character by character.
bool check_sequence(PyObject* obj) {
    if (PyUnicode_Check(obj)) {
        PyErr_SetString(PyExc_TypeError, "'str' object cannot be converted to a sequence of numbers");
        return false;
    }
    if (!PySequence_Check(obj)) {
        raise_cast_error(obj, "Sequence");
        return false;
    }
    return true;
}

// Replaces the contents of out but keeps its capacity, so a reused buffer need not allocate again.
// After a failure out may hold the items converted so far.
bool as_float_sequence(PyObject* obj, std::vector<double>& out) {
    out.clear();
    // Only exact lists and tuples take the indexed paths. Subclasses may override iteration and go
    // through the iterator below.
    if (PyList_CheckExact(obj)) {
        // Re-read the size every time: an item's conversion may change the list.
        for (Py_ssize_t i = 0; i < PyList_Size(obj); ++i) {
            if (!append_item(PyList_GetItem(obj, i), out)) return false;
        }
        return true;
    }
    if (PyTuple_CheckExact(obj)) {
        const Py_ssize_t n = PyTuple_Size(obj);
        // A tuple's size is fixed and comes from the object itself, so it can be reserved in full.
        out.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (!append_item(PyTuple_GetItem(obj, i), out)) return false;
        }
        return true;
    }
    if (!check_sequence(obj)) return false;
    Py_ssize_t hint = PySequence_Size(obj);
    if (hint < 0) {
        // A sequence without a length is still iterated; any other failure of __len__ stands.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
        PyErr_Clear();
        hint = 0;
    }
    // A claimed length of a billion reserves 65536 elements; the vector grows past that only as
    // items really arrive.
    out.reserve(static_cast<std::size_t>(std::min(hint, kReserveLimit)));
    PyObject* iter = PyObject_GetIter(obj);
    if (iter == nullptr) return false;
    while (PyObject* item = PyIter_Next(iter)) {
        double value;
        // PyIter_Next returns an owned reference, so the item stays alive through its conversion
        // and is released on both outcomes.
        const bool ok = as_float(item, value);
        Py_DECREF(item);
        if (!ok) {
            Py_DECREF(iter);
            return false;
        }
        out.push_back(value);
    }
    Py_DECREF(iter);
    // PyIter_Next returns null both at the end and when the iterator raises, so a pending
    // exception decides which it was.
    return !PyErr_Occurred();
}

namespace {

// numpy's boolean scalar is accepted as a bool; it is recognised by its type's module and name
// so that numpy need not be imported.
bool is_numpy_bool(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    // A failed lookup only means "not a numpy bool", so its exception is cleared here and below.
    // as_bool then raises its own TypeError with nothing else pending.
    PyObject* module = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__");
    if (module == nullptr) {
        PyErr_Clear();
        return false;
    }
    const bool numpy = PyUnicode_Check(module) && PyUnicode_CompareWithASCIIString(module, "numpy") == 0;
    Py_DECREF(module);
    if (!numpy) return false;
    PyObject* name = PyType_GetName(type);
    if (name == nullptr) {
        PyErr_Clear();
        return false;
    }
    // The scalar type's name differs between NumPy releases, so both spellings are accepted.
    const bool match = PyUnicode_CompareWithASCIIString(name, "bool_") == 0 ||
                       PyUnicode_CompareWithASCIIString(name, "bool") == 0;
    Py_DECREF(name);
    return match;
}

}  // namespace

// Truthiness is not enough: the integer 1 raises "'int' object is not an instance of 'bool'".
bool as_bool(PyObject* obj, bool& out) {
    if (PyBool_Check(obj)) {
        out = obj == Py_True;
        return true;
    }
    if (is_numpy_bool(obj)) {
        const int truth = PyObject_IsTrue(obj);
        if (truth < 0) return false;
        out = truth == 1;
        return true;
    }
    raise_cast_error(obj, "bool");
    return false;
}

bool as_text(PyObject* obj, std::string& out) {
    if (!PyUnicode_Check(obj)) {
        raise_cast_error(obj, "str");
        return false;
    }
    Py_ssize_t size = 0;
    // The buffer belongs to the string object, so it is copied. Using the size keeps embedded null
    // characters, and text that UTF-8 cannot encode, such as a lone surrogate, fails here.
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) return false;
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

bool is_dict(PyObject* obj) {
    if (PyDict_Check(obj)) return true;
    raise_cast_error(obj, "dict");
    return false;
}

bool arg_dict(PyObject* obj, const char* name) {
    if (is_dict(obj)) return true;
    add_processing_note(name);
    return false;
}

// Subclasses of type pass as well. type_name is used only for the message, name for the note on
// the argument.
bool arg_instance(PyObject* obj, PyTypeObject* type, const char* type_name, const char* name) {
    if (PyObject_TypeCheck(obj, type)) return true;
    raise_cast_error(obj, type_name);
    add_processing_note(name);
    return false;
}

// ---------------------------------------------------------------- results

PyObject* float_list(std::span<const double> values) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyFloat_FromDouble(values[i]);
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        // The list takes over the item's reference, so only the list has to be released if a later
        // item fails.
        PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

// Takes ownership of every item, even on failure. Callers can therefore create the items inline
// without checking them: one null releases the others and returns null, with the exception of the
// failed creation still pending.
PyObject* steal_tuple(std::initializer_list<PyObject*> items) {
    const bool complete = std::all_of(items.begin(), items.end(), [](PyObject* o) { return o != nullptr; });
    PyObject* tuple = complete ? PyTuple_New(static_cast<Py_ssize_t>(items.size())) : nullptr;
    if (tuple == nullptr) {
        for (PyObject* o : items) Py_XDECREF(o);
        return nullptr;
    }
    Py_ssize_t i = 0;
    for (PyObject* o : items) PyTuple_SetItem(tuple, i++, o);
    return tuple;
}

// ---------------------------------------------------------------- access flag

namespace {
constexpr const char* kAlreadyBorrowed = "Already borrowed";
constexpr const char* kAlreadyMutablyBorrowed = "Already mutably borrowed";

// The caller chooses whether a conflict is an ordinary RuntimeError or a sign of a broken
// assumption, which raise_internal also logs.
void raise_access_conflict(AccessConflict on_conflict, const char* text) {
    if (on_conflict == AccessConflict::RuntimeError) {
        PyErr_SetString(PyExc_RuntimeError, text);
    } else {
        raise_internal(text);
    }
}
}  // namespace

void SharedAccess::raise_conflict(AccessConflict on_conflict) {
    raise_access_conflict(on_conflict, kAlreadyMutablyBorrowed);
}

void ExclusiveAccess::raise_conflict(AccessConflict on_conflict) {
    raise_access_conflict(on_conflict, kAlreadyBorrowed);
}

// ---------------------------------------------------------------- errors

PyObject* value_error(std::string_view message) {
    // A string_view need not end in a null character, so the length is passed. If the text cannot
    // be built, that failure stays pending instead of the ValueError; null is returned either way.
    PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
    if (text != nullptr) {
        PyErr_SetObject(PyExc_ValueError, text);
        Py_DECREF(text);
    }
    return nullptr;
}

// Creates the exception class on first use and keeps its reference in the static. A failed
// creation leaves the static null, so the next call tries again.
PyObject* internal_error_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) {
        // Deriving from BaseException keeps a plain "except Exception" from swallowing it.
        type = PyErr_NewExceptionWithDoc("ovik._ovik_core.InternalError",
                                         "ovik 内部错误：不应发生的情况，控制器已保持可用。",
                                         PyExc_BaseException, nullptr);
    }
    return type;
}

PyObject* raise_internal(const char* text) {
    const char* message = text != nullptr ? text : "ovik 内部错误";
    // Written before the exception type is needed, so the message is not lost if creating that
    // type fails.
    std::fprintf(stderr, "ovik._ovik_core: internal error: %s\n", message);
    PyObject* type = internal_error_type();
    if (type != nullptr) PyErr_SetString(type, message);
    return nullptr;
}

// ---------------------------------------------------------------- types

PyTypeObject* create_type(const char* qualified_name, const char* class_name, int basicsize, PyType_Slot* slots) {
    // The flags leave out Py_TPFLAGS_BASETYPE, so Python code cannot subclass the type, and the
    // immutable flag stops its attributes from being reassigned.
    PyType_Spec definition{qualified_name, basicsize, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                     slots};
    PyObject* type = PyType_FromSpec(&definition);
    if (type == nullptr) {
        // The original exception is taken out before the RuntimeError is set, then attached as its
        // cause so that the traceback shows both. PyException_SetCause takes over the reference to
        // cause, so it is not released here.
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
