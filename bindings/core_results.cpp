/*
 * Both tuning_result overloads test for failure first and pass the error on. Its type selects the
 * raise_core_error overload, which reads the text from a member or from a free message function.
 */
#include "bindings/core_results.hpp"

#include "bindings/frame/errors.hpp"
#include "bindings/frame/results.hpp"

namespace ovik::py {

PyObject* raise_core_error(const siso::ConfigError& error) { return value_error(error.message()); }
PyObject* raise_core_error(TuningError error) { return value_error(message(error)); }
PyObject* raise_core_error(mimo::MimoConfigError error) { return value_error(mimo::message(error)); }

PyObject* tuning_result(const TuningResult& result) {
    if (!result) return raise_core_error(result.error());
    return float_list(*result);
}

PyObject* tuning_result(const std::expected<void, TuningError>& result) {
    if (!result) return raise_core_error(result.error());
    Py_RETURN_NONE;
}

}  // namespace ovik::py
