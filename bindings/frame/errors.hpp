#pragma once
// The exceptions the binding raises itself: the ValueError carrying a fixed text, and the
// internal error for what must not happen (a C++ exception, a broken precondition).
#include <Python.h>

#include <string_view>

namespace ovik::py {

PyObject* value_error(std::string_view message);  // returns nullptr

// Raises the internal-error exception (derived from BaseException) with `text`, or a fixed
// generic text when `text` is null, after reporting it on stderr. Returns nullptr.
PyObject* raise_internal(const char* text);
// The internal-error type, created on first use (nullptr with an exception set on failure).
PyObject* internal_error_type();

}  // namespace ovik::py
