#pragma once
// The core's defined errors and tuning results as Python values. Every defined error becomes a
// pending ValueError carrying the error's display text, and the function returns nullptr.
#include <Python.h>

#include <expected>

#include "core/mimo/config.hpp"
#include "core/siso/config.hpp"
#include "core/tuning.hpp"

namespace ovik::py {

PyObject* raise_core_error(const siso::ConfigError& error);
PyObject* raise_core_error(TuningError error);
PyObject* raise_core_error(mimo::MimoConfigError error);

// A computing rule's factors as a list; None after an applying rule; the ValueError otherwise.
PyObject* tuning_result(const TuningResult& result);
PyObject* tuning_result(const std::expected<void, TuningError>& result);

}  // namespace ovik::py
