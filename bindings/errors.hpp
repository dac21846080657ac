#pragma once
// Conversion of the core's defined errors into Python exceptions: each becomes a pending
// ValueError carrying the error's display text; the function returns nullptr.
#include <Python.h>

#include "ovik/error.hpp"

namespace ovik::py {

PyObject* error_to_py(const Error& error);

}  // namespace ovik::py
