// load_config_from_yaml.
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>

#include "bindings/core_outcomes.hpp"
#include "bindings/frame/conversions.hpp"
#include "bindings/frame/entry.hpp"
#include "bindings/registry.hpp"
#include "bindings/siso_classes.hpp"
#include "ovik/parameter_file.hpp"

namespace ovik::py {
namespace {

// `read` has no default and must be given, while `path` may be left out. The conversion code looks
// arguments up by these names, so a renamed parameter must change there too.
constexpr auto kLoadConfigFromYaml =
    function("load_config_from_yaml", {{"read"}, {"path", "None"}},
             "从 YAML 文件加载配置或返回默认配置。\n\n"
             "# 参数\n- `read`：为 `False` 时直接返回默认配置，不读取文件。\n"
             "- `path`：YAML 文件路径，缺省为当前目录下的 \"config.yaml\"。\n\n"
             "# 返回值\n元组 `(eta, mu, rho, lambda_, eps, l_y, l_u, initial_phi, u0, "
             "u_min, u_max)`，可直接传给控制器构造函数。");

PyObject* load_config_from_yaml_py(const Arguments<kLoadConfigFromYaml>& args) {
    bool read;
    std::optional<std::string> path;
    // The path is converted even when `read` is false, so an unusable path argument fails in both
    // cases.
    if (!convert(args["read"], read) || !convert_given(args["path"], path)) return nullptr;
    std::expected<siso::Config, Error> config = default_parameters();
    // The Python package has always accepted every order the file spells.
    constexpr ParameterFileLimits kAnyOrder{.max_order = std::numeric_limits<std::uint64_t>::max()};
    // The file's result replaces the defaults whole: a failed read raises its error and does not
    // fall back to them. The view borrows from `path`, which outlives the call.
    if (read) config = read_parameter_file(path ? std::string_view(*path) : kDefaultParameterFile, kAnyOrder);
    if (!config) return raise_core_error(config.error());
    return config_tuple(*config);
}

// The null entry ends the table for register_functions.
PyMethodDef functions[] = {
    method_def<kLoadConfigFromYaml, load_config_from_yaml_py>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* parameter_file_functions() { return functions; }

}  // namespace ovik::py
