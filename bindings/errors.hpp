#pragma once
// Conversion of the core's defined errors into Python exceptions: each becomes a pending
// ValueError carrying the error's display text; the functions return nullptr.
#include <Python.h>

#include "core/mimo/config.hpp"
#include "core/siso/config.hpp"
#include "core/tuning.hpp"

namespace ovik::py {

PyObject* config_err_to_py(const siso::ConfigError& error);
PyObject* tuning_err_to_py(TuningError error);
PyObject* mimo_err_to_py(mimo::MimoConfigError error);

}  // namespace ovik::py
