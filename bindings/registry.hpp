#pragma once
// What the module registers, in registry order: the classes' type getters (each creates its
// type on first use and keeps it) and the module functions' definitions.
#include <Python.h>

namespace ovik::py {

PyTypeObject* cfdl_type();
PyTypeObject* pfdl_type();
PyTypeObject* ffdl_type();
PyTypeObject* mimo_cfdl_type();
PyTypeObject* mimo_pfdl_type();
PyTypeObject* mimo_ffdl_type();

// Null-terminated tables of module functions.
extern PyMethodDef pfdl_initial_value_functions[];  // pid_to_pfdl … critical_proportional_to_pfdl
extern PyMethodDef ffdl_tuning_functions[];         // apply_pfdl_initial_guess … apply_ffdl_critical_tuning
extern PyMethodDef parameter_file_functions[];      // load_config_from_yaml

}  // namespace ovik::py
