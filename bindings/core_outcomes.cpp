/*
 * Both tuning_result overloads test for failure first and hand it to raise_core_error, which picks
 * the exception by error kind and returns the null that tells the interpreter an exception is
 * pending.
 */
#include "bindings/core_outcomes.hpp"

#include "bindings/frame/errors.hpp"
#include "bindings/frame/results.hpp"

namespace ovik::py {

PyObject* raise_core_error(const Error& error) {
    // Sizes memory cannot hold have always been a MemoryError.
    if (error.kind() == ErrorKind::OutOfMemory) return PyErr_NoMemory();
    return value_error(error.message());
}

PyObject* tuning_result(const TuningResult& result) {
    if (!result) return raise_core_error(result.error());
    return float_list(*result);
}

PyObject* tuning_result(const std::expected<void, Error>& result) {
    if (!result) return raise_core_error(result.error());
    Py_RETURN_NONE;
}

}  // namespace ovik::py
