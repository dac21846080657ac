/*
 * Hands the error's message to value_error and returns its null.
 */
#include "bindings/errors.hpp"

#include "bindings/frame.hpp"

namespace ovik::py {

PyObject* error_to_py(const Error& error) { return value_error(error.message()); }

}  // namespace ovik::py
