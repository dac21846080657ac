#pragma once
// The core's defined errors and tuning results as Python values. A defined error becomes a
// pending ValueError carrying its display text, and the function returns nullptr.
#include <Python.h>

#include <expected>

#include "ovik/error.hpp"
#include "ovik/tuning.hpp"

namespace ovik::py {

PyObject* raise_core_error(const Error& error);

// A computing rule's factors as a list; None after an applying rule; the ValueError otherwise.
PyObject* tuning_result(const TuningResult& result);
PyObject* tuning_result(const std::expected<void, Error>& result);

}  // namespace ovik::py
