// ovik._parameter_check: the strict reading of a parameter file, for the loop runner, which
// must not run a plant on a misspelt key's default or on a NaN. Private: load_config_from_yaml
// keeps its lenient reading, on which stored files rely.
#include <Python.h>

#include <cstdint>
#include <limits>
#include <string>

#include "bindings/frame/conversions.hpp"
#include "bindings/frame/entry.hpp"
#include "bindings/frame/errors.hpp"
#include "ovik/parameter_file.hpp"

namespace ovik::py {
namespace {

constexpr auto kCheck = function(
    "check", {{"path"}, {"allow_unknown_keys", "False"}},
    "Reads the parameter file at `path` strictly and returns None, or raises ValueError with the "
    "English description of the first refusal.\n\nRefused besides what load_config_from_yaml refuses: "
    "a key the file format does not know (unless `allow_unknown_keys`), naming it and the nearest known "
    "key, and a number that is not finite, naming its key (null, an absent bound, is accepted for u_min "
    "and u_max). Every order is accepted, as load_config_from_yaml accepts it.");

PyObject* check(const Arguments<kCheck>& args) {
    std::string path;
    bool allow_unknown_keys = false;
    if (!convert(args["path"], path) || !convert_given(args["allow_unknown_keys"], allow_unknown_keys)) return nullptr;
    const ParameterFileLimits limits{.max_order = std::numeric_limits<std::uint64_t>::max(),
                                     .refuse_unknown_keys = !allow_unknown_keys,
                                     .refuse_non_finite = true};
    const auto config = read_parameter_file(path, limits);
    if (!config) return value_error(config.error().description());
    Py_RETURN_NONE;
}

PyMethodDef functions[] = {
    method_def<kCheck, check>(),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_parameter_check",
    "The strict reading of a parameter file.",
    0,
    functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace ovik::py

PyMODINIT_FUNC PyInit__parameter_check() { return PyModuleDef_Init(&ovik::py::module_def); }
