// PFDL pseudo-gradient initial values: pid_to_pfdl, zn_response_to_pfdl and
// critical_proportional_to_pfdl compute them, apply_pfdl_initial_guess installs them.
#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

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

// The order the functions apply when none is given, and as their signatures show it.
constexpr std::uint64_t kDefaultOrder = 3;
constexpr Param kOrder{"order", "3"};

constexpr auto kPidToPfdl = function("pid_to_pfdl", {{"kp"}, {"ti"}, {"td"}, {"ts"}, kOrder},
                                     "格式 A：由 PID 参数映射到 PFDL-OVIK 伪梯度初值。");
constexpr auto kZnResponseToPfdl =
    function("zn_response_to_pfdl", {{"k"}, {"tau"}, {"time_delay"}, {"ts"}, kOrder},
             "格式 B：Ziegler-Nichols 响应曲线法映射到 PFDL-OVIK 伪梯度初值。");
constexpr auto kCriticalProportionalToPfdl =
    function("critical_proportional_to_pfdl", {{"ku"}, {"tu"}, {"ts"}, kOrder},
             "格式 C：临界比例度法映射到 PFDL-OVIK 伪梯度初值。");

// The three formats share one shape: their data as floats, in declared order, then the order
// of the estimate, which defaults to what their signatures show.
template <const auto& Decl, auto Rule>
PyObject* initial_estimate_function(const Arguments<Decl>& args) {
    static_assert(Decl.index_of("order") == Decl.params.size() - 1);
    std::array<double, Decl.params.size() - 1> data;
    std::uint64_t order = kDefaultOrder;
    if (!convert_each<0>(args, data) || !convert_given(args["order"], order)) return nullptr;
    return tuning_result(std::apply([order](auto... values) { return Rule(values..., order); }, data));
}

constexpr auto kApplyPfdlInitialGuess = function("apply_pfdl_initial_guess", {{"controller"}, {"psi"}},
                                                 "将伪梯度初值注入 PFDL 控制器。");

// Checks the controller's class before converting anything else, and takes the controller's
// access only around the core call; a conflict there is an internal error.
PyObject* apply_pfdl_initial_guess_py(const Arguments<kApplyPfdlInitialGuess>& args) {
    std::vector<double> psi;
    if (!check_instance(args["controller"], pfdl_type(), PfdlClass::constructor.name) || !convert(args["psi"], psi))
        return nullptr;
    PyObject* controller = args["controller"].value;
    ExclusiveAccess access(access_of<PfdlClass>(controller), AccessConflict::InternalError);
    if (!access) return nullptr;
    return tuning_result(apply_pfdl_initial_guess(core_of<PfdlClass>(controller), psi));
}

PyMethodDef functions[] = {
    method_def<kPidToPfdl, initial_estimate_function<kPidToPfdl, pid_to_pfdl>>(),
    method_def<kZnResponseToPfdl, initial_estimate_function<kZnResponseToPfdl, zn_response_to_pfdl>>(),
    method_def<kCriticalProportionalToPfdl,
               initial_estimate_function<kCriticalProportionalToPfdl, critical_proportional_to_pfdl>>(),
    method_def<kApplyPfdlInitialGuess, apply_pfdl_initial_guess_py>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* initial_estimate_functions() { return functions; }

}  // namespace ovik::py
