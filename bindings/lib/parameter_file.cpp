// load_config_from_yaml.
#include <optional>
#include <string>

#include "bindings/errors.hpp"
#include "bindings/lib/siso.hpp"
#include "bindings/registry.hpp"
#include "ovik/parameter_file.hpp"

namespace ovik::py {
namespace {

constexpr Param kParams[] = {{"read"}, {"path", false}};

// Converts `read` before `path`, so when both are wrong the error concerns `read`. `path` is
// converted even when `read` is False, so a value of the wrong type still fails.
PyObject* load_config_from_yaml_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[2];
    if (!bind({nullptr, "load_config_from_yaml", kParams}, args, nargs, kwnames, a)) return nullptr;
    bool read;
    std::optional<std::string> path;
    if (!arg_bool(a[0], "read", read)) return nullptr;
    // An omitted argument (null) and an explicit None both leave the optional empty; emplace fills
    // it only when there is text to convert.
    if (a[1] != nullptr && a[1] != Py_None && !arg_text(a[1], "path", path.emplace())) return nullptr;
    std::expected<siso::Config, Error> config = default_parameters();
    // The file's result, error included, replaces the defaults: (False, "a.yaml") keeps them,
    // (True, "a.yaml") reads that path, and (True) calls the overload without a path.
    if (read) config = path ? read_parameter_file(*path) : read_parameter_file();
    if (!config) return error_to_py(config.error());
    return config_tuple(*config);
}

}  // namespace

// The null entry ends the table.
PyMethodDef parameter_file_functions[] = {
    method_def<load_config_from_yaml_py>("load_config_from_yaml",
                                         "load_config_from_yaml(read, path=None)\n--\n\n"
                                         "从 YAML 文件加载配置或返回默认配置。\n\n"
                                         "# 参数\n- `read`：为 `False` 时直接返回默认配置，不读取文件。\n"
                                         "- `path`：YAML 文件路径，缺省为当前目录下的 \"config.yaml\"。\n\n"
                                         "# 返回值\n元组 `(eta, mu, rho, lambda_, eps, l_y, l_u, initial_phi, u0, "
                                         "u_min, u_max)`，可直接传给控制器构造函数。"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace ovik::py
