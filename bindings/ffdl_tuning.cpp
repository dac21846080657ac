// The FFDL step-factor tuning functions. Each checks the controller's class before converting
// anything else, and takes the controller's access only around the core call (shared to
// compute, exclusive to apply); a conflict there is an internal error.
#include <array>
#include <tuple>

#include "bindings/core_outcomes.hpp"
#include "bindings/frame/access.hpp"
#include "bindings/frame/conversions.hpp"
#include "bindings/frame/entry.hpp"
#include "bindings/frame/objects.hpp"
#include "bindings/registry.hpp"
#include "bindings/siso_classes.hpp"
#include "ovik/tuning.hpp"

namespace ovik::py {
namespace {

constexpr Param kZnParams[] = {{"controller"}, {"k"}, {"tau"}, {"time_delay"}, {"ts"}};
constexpr Param kCriticalParams[] = {{"controller"}, {"ku"}, {"tu"}, {"ts"}};

constexpr auto kFfdlZnTuning =
    function("ffdl_zn_tuning", kZnParams, "间接型 FFDL 的 Z-N 响应曲线法步长因子整定。");
constexpr auto kApplyFfdlZnTuning =
    function("apply_ffdl_zn_tuning", kZnParams, "将 Z-N 响应曲线法整定的步长因子应用到 FFDL 控制器。");
constexpr auto kFfdlCriticalTuning =
    function("ffdl_critical_tuning", kCriticalParams, "间接型 FFDL 的临界比例度法步长因子整定。");
constexpr auto kApplyFfdlCriticalTuning =
    function("apply_ffdl_critical_tuning", kCriticalParams, "将临界比例度法整定的步长因子应用到 FFDL 控制器。");

// Runs `Rule` on the checked controller and the converted data, in the order the declaration
// lists them after the controller.
template <const auto& Decl, AccessMode Mode, auto Rule>
PyObject* ffdl_tuning_function(const Arguments<Decl>& args) {
    if (!check_instance(args["controller"], ffdl_type(), FfdlClass::constructor.name)) return nullptr;
    std::array<double, Decl.params.size() - 1> data;
    if (!convert_each<1>(args, data)) return nullptr;
    PyObject* controller = args["controller"].value;
    Access<Mode> access(access_of<FfdlClass>(controller), AccessConflict::InternalError);
    if (!access) return nullptr;
    auto& core = core_of<FfdlClass>(controller);
    return tuning_result(std::apply([&core](auto... values) { return Rule(core, values...); }, data));
}

PyMethodDef functions[] = {
    method_def<kFfdlZnTuning, ffdl_tuning_function<kFfdlZnTuning, AccessMode::Shared, ffdl_zn_tuning>>(),
    method_def<kApplyFfdlZnTuning,
               ffdl_tuning_function<kApplyFfdlZnTuning, AccessMode::Exclusive, apply_ffdl_zn_tuning>>(),
    method_def<kFfdlCriticalTuning,
               ffdl_tuning_function<kFfdlCriticalTuning, AccessMode::Shared, ffdl_critical_tuning>>(),
    method_def<kApplyFfdlCriticalTuning,
               ffdl_tuning_function<kApplyFfdlCriticalTuning, AccessMode::Exclusive, apply_ffdl_critical_tuning>>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* ffdl_tuning_functions() { return functions; }

}  // namespace ovik::py
