/*
 * Turns a call's positional and keyword arguments into one borrowed reference per declared
 * parameter, or sets a TypeError. Both bind_arguments overloads run the same Binding steps in
 * order: the positional count check, which also clears the slots past the positionals, then the
 * keywords one by one, then the search for missing required parameters. A null slot means "not
 * supplied yet" throughout, so the clearing must come before the keyword step. Display names are
 * built only on the error paths, so a successful bind creates no strings.
 */
#include "bindings/frame/arguments.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ovik::py {
namespace {

const char* was_were(Py_ssize_t n) { return n == 1 ? "was" : "were"; }

// "Class.method()", "function()" or "Class.__new__()"; nullopt with an exception set when the
// class name cannot be read.
std::optional<std::string> display_name(const Signature& sig, PyObject* self) {
    // Only the method form reads `self`, to name the object's actual class, so a constructor can
    // be bound with a null `self`.
    switch (sig.callable) {
        case Callable::Function:
            return std::string(sig.name) + "()";
        case Callable::Constructor:
            return std::string(sig.name) + ".__new__()";
        case Callable::Method:
            break;
    }
    PyObject* class_name = PyType_GetName(Py_TYPE(self));
    if (class_name == nullptr) return std::nullopt;
    const char* text = PyUnicode_AsUTF8AndSize(class_name, nullptr);
    std::optional<std::string> display;
    // The UTF-8 text belongs to `class_name`, so it has to be copied before the reference is
    // dropped.
    if (text != nullptr) display = std::string(text) + "." + sig.name + "()";
    Py_DECREF(class_name);
    return display;
}

Py_ssize_t required_count(const Signature& sig) {
    return std::count_if(sig.params.begin(), sig.params.end(), [](const Param& p) { return p.required(); });
}

// The display name and the parameter list of one binding, for the error texts.
struct Binding {
    const Signature& sig;
    PyObject* self;

    void raise_too_many_positional(Py_ssize_t given) const {
        const auto display = display_name(sig, self);
        // An empty name means display_name has already left its own exception pending, which
        // stands in place of the TypeError.
        if (!display) return;
        const auto total = static_cast<Py_ssize_t>(sig.params.size());
        const Py_ssize_t required = required_count(sig);
        // With three parameters of which one is optional, four positionals give "takes from 2 to 3
        // positional arguments but 4 were given"; with none optional the text has the single
        // total.
        if (required == total) {
            PyErr_Format(PyExc_TypeError, "%s takes %zd positional arguments but %zd %s given", display->c_str(), total,
                         given, was_were(given));
        } else {
            PyErr_Format(PyExc_TypeError, "%s takes from %zd to %zd positional arguments but %zd %s given",
                         display->c_str(), required, total, given, was_were(given));
        }
    }

    void raise_missing(PyObject* const* slots) const {
        const auto display = display_name(sig, self);
        if (!display) return;
        std::vector<const char*> missing;
        for (std::size_t i = 0; i < sig.params.size(); ++i) {
            if (sig.params[i].required() && slots[i] == nullptr) missing.push_back(sig.params[i].name);
        }
        std::string names;
        for (std::size_t i = 0; i < missing.size(); ++i) {
            // Three missing names come out as 'a', 'b' and 'c', and two as 'a' and 'b'.
            if (i > 0) names += (i + 1 == missing.size()) ? " and " : ", ";
            names += '\'';
            names += missing[i];
            names += '\'';
        }
        PyErr_Format(PyExc_TypeError, "%s missing %zd required positional %s: %s", display->c_str(),
                     static_cast<Py_ssize_t>(missing.size()), missing.size() == 1 ? "argument" : "arguments",
                     names.c_str());
    }

    // Index of the parameter called `key`, or -1.
    Py_ssize_t find_param(PyObject* key) const {
        for (std::size_t i = 0; i < sig.params.size(); ++i) {
            if (PyUnicode_CompareWithASCIIString(key, sig.params[i].name) == 0) return static_cast<Py_ssize_t>(i);
        }
        return -1;
    }

    // Places one keyword argument into its slot.
    bool bind_keyword(PyObject* key, PyObject* value, PyObject** slots) const {
        const Py_ssize_t index = find_param(key);
        if (index < 0) {
            if (const auto display = display_name(sig, self)) {
                PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", display->c_str(), key);
            }
            return false;
        }
        // A filled slot was taken by a positional or by an earlier keyword, as when the first
        // parameter is passed both ways.
        if (slots[index] != nullptr) {
            if (const auto display = display_name(sig, self)) {
                PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", display->c_str(),
                             sig.params[index].name);
            }
            return false;
        }
        slots[index] = value;
        return true;
    }

    bool check_required(PyObject* const* slots) const {
        for (std::size_t i = 0; i < sig.params.size(); ++i) {
            // The first gap is enough to fail; raise_missing then scans all slots again so that
            // one error lists every missing name.
            if (sig.params[i].required() && slots[i] == nullptr) {
                raise_missing(slots);
                return false;
            }
        }
        return true;
    }

    bool bind_positional(Py_ssize_t nargs, PyObject** slots) const {
        const auto total = static_cast<Py_ssize_t>(sig.params.size());
        if (nargs > total) {
            raise_too_many_positional(nargs);
            return false;
        }
        // With one positional and three parameters, slots 1 and 2 are cleared; slot 0 is left
        // unwritten for the caller to fill, since each calling convention reads its positionals
        // differently.
        std::fill(slots + nargs, slots + total, nullptr);
        return true;
    }
};

}  // namespace

bool bind_arguments(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots) {
    const Binding binding{sig, self};
    if (!binding.bind_positional(nargs, slots)) return false;
    // Must follow the count check, because `slots` has room only for the declared parameters.
    std::copy(args, args + nargs, slots);
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_Size(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GetItem(kwnames, k);
            // Keyword values sit right after the positionals in `args`: with two positionals, the
            // first keyword's value is args[2].
            if (key == nullptr || !binding.bind_keyword(key, args[nargs + k], slots)) return false;
        }
    }
    return binding.check_required(slots);
}

bool bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots) {
    const Binding binding{sig, nullptr};
    const Py_ssize_t nargs = PyTuple_Size(args);
    // A negative size means PyTuple_Size failed and has set the exception.
    if (nargs < 0 || !binding.bind_positional(nargs, slots)) return false;
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = PyTuple_GetItem(args, i);
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject* key;
        PyObject* value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!binding.bind_keyword(key, value, slots)) return false;
        }
    }
    return binding.check_required(slots);
}

}  // namespace ovik::py
