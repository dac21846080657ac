#include "bindings/errors.hpp"

#include "bindings/frame.hpp"

namespace ovik::py {

PyObject* config_err_to_py(const siso::ConfigError& error) { return value_error(error.message()); }
PyObject* tuning_err_to_py(TuningError error) { return value_error(message(error)); }
PyObject* mimo_err_to_py(mimo::MimoConfigError error) { return value_error(mimo::message(error)); }

}  // namespace ovik::py
