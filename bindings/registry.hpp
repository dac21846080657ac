#pragma once
// What the module registers, in registry order: the classes' type getters (each creates its
// type on first use and keeps it) and the module functions' null-terminated tables.
#include <Python.h>

namespace ovik::py {

PyTypeObject* cfdl_type();
PyTypeObject* pfdl_type();
PyTypeObject* ffdl_type();
PyTypeObject* mimo_cfdl_type();
PyTypeObject* mimo_pfdl_type();
PyTypeObject* mimo_ffdl_type();

PyMethodDef* initial_estimate_functions();  // pid_to_pfdl … apply_pfdl_initial_guess
PyMethodDef* ffdl_tuning_functions();       // ffdl_zn_tuning … apply_ffdl_critical_tuning
PyMethodDef* parameter_file_functions();    // load_config_from_yaml

}  // namespace ovik::py
