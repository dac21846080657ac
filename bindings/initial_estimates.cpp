// PFDL pseudo-gradient initial values: pid_to_pfdl, zn_response_to_pfdl and
// critical_proportional_to_pfdl compute them, apply_pfdl_initial_guess installs them.
#include <cstdint>
#include <vector>

#include "bindings/core_results.hpp"
#include "bindings/frame/access.hpp"
#include "bindings/frame/conversions.hpp"
#include "bindings/frame/entry.hpp"
#include "bindings/frame/types.hpp"
#include "bindings/registry.hpp"
#include "bindings/siso.hpp"
#include "core/tuning.hpp"

namespace ovik::py {
namespace {

constexpr auto kPidToPfdl = function("pid_to_pfdl", {{"kp"}, {"ti"}, {"td"}, {"ts"}, {"order", "3"}},
                                     "格式 A：由 PID 参数映射到 PFDL-OVIK 伪梯度初值。");
constexpr auto kZnResponseToPfdl =
    function("zn_response_to_pfdl", {{"k"}, {"tau"}, {"time_delay"}, {"ts"}, {"order", "3"}},
             "格式 B：Ziegler-Nichols 响应曲线法映射到 PFDL-OVIK 伪梯度初值。");
constexpr auto kCriticalProportionalToPfdl =
    function("critical_proportional_to_pfdl", {{"ku"}, {"tu"}, {"ts"}, {"order", "3"}},
             "格式 C：临界比例度法映射到 PFDL-OVIK 伪梯度初值。");

// The order the three formats default to, as their signatures show it.
template <const auto& Decl>
constexpr auto kDefaultOrder = static_cast<std::uint64_t>(default_value(Decl, "order"));

PyObject* pid_to_pfdl_py(const Arguments<kPidToPfdl>& args) {
    double kp, ti, td, ts;
    std::uint64_t order = kDefaultOrder<kPidToPfdl>;
    if (!convert(args["kp"], kp) || !convert(args["ti"], ti) || !convert(args["td"], td) ||
        !convert(args["ts"], ts) || !convert_given(args["order"], order))
        return nullptr;
    return tuning_result(pid_to_pfdl(kp, ti, td, ts, order));
}

PyObject* zn_response_to_pfdl_py(const Arguments<kZnResponseToPfdl>& args) {
    double k, tau, time_delay, ts;
    std::uint64_t order = kDefaultOrder<kZnResponseToPfdl>;
    if (!convert(args["k"], k) || !convert(args["tau"], tau) || !convert(args["time_delay"], time_delay) ||
        !convert(args["ts"], ts) || !convert_given(args["order"], order))
        return nullptr;
    return tuning_result(zn_response_to_pfdl(k, tau, time_delay, ts, order));
}

PyObject* critical_proportional_to_pfdl_py(const Arguments<kCriticalProportionalToPfdl>& args) {
    double ku, tu, ts;
    std::uint64_t order = kDefaultOrder<kCriticalProportionalToPfdl>;
    if (!convert(args["ku"], ku) || !convert(args["tu"], tu) || !convert(args["ts"], ts) ||
        !convert_given(args["order"], order))
        return nullptr;
    return tuning_result(critical_proportional_to_pfdl(ku, tu, ts, order));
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

auto functions = method_table(method_def<kPidToPfdl, pid_to_pfdl_py>(),
                              method_def<kZnResponseToPfdl, zn_response_to_pfdl_py>(),
                              method_def<kCriticalProportionalToPfdl, critical_proportional_to_pfdl_py>(),
                              method_def<kApplyPfdlInitialGuess, apply_pfdl_initial_guess_py>());

}  // namespace

PyMethodDef* initial_estimate_functions() { return functions.data(); }

}  // namespace ovik::py
