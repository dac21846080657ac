#include "bindings/frame/conversions.hpp"

#include <algorithm>

namespace ovik::py {

void raise_cast_error(PyObject* obj, const char* expected) {
    if (obj == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
        return;
    }
    PyObject* name = PyType_GetName(Py_TYPE(obj));
    if (name == nullptr) return;
    PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name, expected);
    Py_DECREF(name);
}

void add_processing_note(const char* name) {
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

bool from_python(PyObject* obj, std::uint64_t& out) {
    PyObject* index = PyNumber_Index(obj);
    if (index == nullptr) return false;
    const unsigned long long value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = value;
    return true;
}

namespace {

// Converts one item of a list or tuple read directly; a strong reference is held while Python
// code may run in its conversion, which could otherwise drop the item from a list being converted.
bool append_item(PyObject* item, std::vector<double>& out) {
    double value;
    if (PyFloat_CheckExact(item)) {
        value = PyFloat_AsDouble(item);
    } else {
        Py_INCREF(item);
        const bool ok = from_python(item, value);
        Py_DECREF(item);
        if (!ok) return false;
    }
    out.push_back(value);
    return true;
}

// A lying __len__ must not make us reserve unbounded memory: the length is only a hint.
constexpr Py_ssize_t kReserveLimit = 1 << 16;

}  // namespace

bool from_python(PyObject* obj, std::vector<double>& out) {
    out.clear();
    if (PyList_CheckExact(obj)) {
        // Re-read the size every time: an item's conversion may change the list.
        for (Py_ssize_t i = 0; i < PyList_Size(obj); ++i) {
            if (!append_item(PyList_GetItem(obj, i), out)) return false;
        }
        return true;
    }
    if (PyTuple_CheckExact(obj)) {
        const Py_ssize_t n = PyTuple_Size(obj);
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
    out.reserve(static_cast<std::size_t>(std::min(hint, kReserveLimit)));
    return for_each_item(obj, [&out](PyObject* item) { return from_python(item, out.emplace_back()); });
}

namespace {

// numpy's boolean scalar is accepted as a bool; it is recognised by its type's module and name
// so that numpy need not be imported.
bool is_numpy_bool(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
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
    const bool match = PyUnicode_CompareWithASCIIString(name, "bool_") == 0 ||
                       PyUnicode_CompareWithASCIIString(name, "bool") == 0;
    Py_DECREF(name);
    return match;
}

}  // namespace

bool from_python(PyObject* obj, bool& out) {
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

bool from_python(PyObject* obj, std::string& out) {
    if (!PyUnicode_Check(obj)) {
        raise_cast_error(obj, "str");
        return false;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) return false;
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

bool check_dict(Argument arg) {
    if (PyDict_Check(arg.value)) return true;
    raise_cast_error(arg.value, "dict");
    add_processing_note(arg.name);
    return false;
}

bool check_instance(Argument arg, PyTypeObject* type, const char* type_name) {
    if (PyObject_TypeCheck(arg.value, type)) return true;
    raise_cast_error(arg.value, type_name);
    add_processing_note(arg.name);
    return false;
}

}  // namespace ovik::py
