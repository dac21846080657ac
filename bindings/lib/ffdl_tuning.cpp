// apply_pfdl_initial_guess and the FFDL step-factor tuning functions. Each checks the
// controller's class before converting anything else, and takes the controller's access only
// around the core call; a conflict there is an internal error.
#include "bindings/errors.hpp"
#include "bindings/lib/siso.hpp"
#include "bindings/registry.hpp"
#include "ovik/tuning.hpp"

namespace ovik::py {
namespace {

// A computing rule's factors as a list; None after an applying rule; the ValueError otherwise.
PyObject* result_to_py(const TuningResult& result) {
    if (!result) return error_to_py(result.error());
    return float_list(*result);
}
PyObject* result_to_py(const std::expected<void, Error>& result) {
    if (!result) return error_to_py(result.error());
    Py_RETURN_NONE;
}

constexpr Param kGuessParams[] = {{"controller"}, {"psi"}};

PyObject* apply_pfdl_initial_guess_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[2];
    if (!bind({nullptr, "apply_pfdl_initial_guess", kGuessParams}, args, nargs, kwnames, a)) return nullptr;
    std::vector<double> psi;
    if (!arg_instance(a[0], pfdl_type(), PfdlClass::name, "controller") || !arg_float_sequence(a[1], "psi", psi))
        return nullptr;
    ExclusiveAccess access(access_of<PfdlClass>(a[0]), AccessConflict::InternalError);
    if (!access) return nullptr;
    return result_to_py(apply_pfdl_initial_guess(core_of<PfdlClass>(a[0]), psi));
}

// One FFDL tuning function: binds (controller, scalars...), checks the controller's class, converts
// the scalars in order, then runs `Rule` under `Access` to the controller (shared for computing,
// exclusive for applying); a conflict there is an internal error.
template <const char* Name, const auto& Params, class Access, auto Rule>
PyObject* ffdl_tuning_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr std::size_t scalars = std::size(Params) - 1;
    PyObject* a[scalars + 1];
    if (!bind({nullptr, Name, Params}, args, nargs, kwnames, a)) return nullptr;
    if (!arg_instance(a[0], ffdl_type(), FfdlClass::name, "controller")) return nullptr;
    double x[scalars];
    for (std::size_t i = 0; i < scalars; ++i) {
        if (!arg_float(a[i + 1], Params[i + 1].name, x[i])) return nullptr;
    }
    Access access(access_of<FfdlClass>(a[0]), AccessConflict::InternalError);
    if (!access) return nullptr;
    auto& controller = core_of<FfdlClass>(a[0]);
    if constexpr (scalars == 4) {
        return result_to_py(Rule(controller, x[0], x[1], x[2], x[3]));
    } else {
        return result_to_py(Rule(controller, x[0], x[1], x[2]));
    }
}

constexpr Param kZnParams[] = {{"controller"}, {"k"}, {"tau"}, {"time_delay"}, {"ts"}};
constexpr Param kCriticalParams[] = {{"controller"}, {"ku"}, {"tu"}, {"ts"}};
constexpr char kZn[] = "ffdl_zn_tuning";
constexpr char kApplyZn[] = "apply_ffdl_zn_tuning";
constexpr char kCritical[] = "ffdl_critical_tuning";
constexpr char kApplyCritical[] = "apply_ffdl_critical_tuning";

}  // namespace

PyMethodDef ffdl_tuning_functions[] = {
    method_def<apply_pfdl_initial_guess_py>("apply_pfdl_initial_guess",
                                            "apply_pfdl_initial_guess(controller, psi)\n--\n\n将伪梯度初值注入 PFDL 控制器。"),
    method_def<ffdl_tuning_function<kZn, kZnParams, SharedAccess, ffdl_zn_tuning>>(
        kZn, "ffdl_zn_tuning(controller, k, tau, time_delay, ts)\n--\n\n间接型 FFDL 的 Z-N 响应曲线法步长因子整定。"),
    method_def<ffdl_tuning_function<kApplyZn, kZnParams, ExclusiveAccess, apply_ffdl_zn_tuning>>(
        kApplyZn, "apply_ffdl_zn_tuning(controller, k, tau, time_delay, ts)\n--\n\n"
                  "将 Z-N 响应曲线法整定的步长因子应用到 FFDL 控制器。"),
    method_def<ffdl_tuning_function<kCritical, kCriticalParams, SharedAccess, ffdl_critical_tuning>>(
        kCritical, "ffdl_critical_tuning(controller, ku, tu, ts)\n--\n\n间接型 FFDL 的临界比例度法步长因子整定。"),
    method_def<ffdl_tuning_function<kApplyCritical, kCriticalParams, ExclusiveAccess, apply_ffdl_critical_tuning>>(
        kApplyCritical, "apply_ffdl_critical_tuning(controller, ku, tu, ts)\n--\n\n"
                        "将临界比例度法整定的步长因子应用到 FFDL 控制器。"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace ovik::py
