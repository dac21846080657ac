// apply_pfdl_initial_guess and the FFDL step-factor tuning functions. Each checks the
// controller's class before converting anything else, and takes the controller's access only
// around the core call; a conflict there is an internal error.
#include "bindings/errors.hpp"
#include "bindings/lib/siso.hpp"
#include "bindings/registry.hpp"
#include "core/tuning.hpp"

namespace ovik::py {
namespace {

PyObject* none_or_error(const std::expected<void, TuningError>& result) {
    if (!result) return tuning_err_to_py(result.error());
    Py_RETURN_NONE;
}

PyObject* list_or_error(const TuningResult& result) {
    if (!result) return tuning_err_to_py(result.error());
    return float_list(*result);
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
    return none_or_error(apply_pfdl_initial_guess(core_of<PfdlClass>(a[0]), psi));
}

constexpr Param kZnParams[] = {{"controller"}, {"k"}, {"tau"}, {"time_delay"}, {"ts"}};

// Binds and converts (controller, k, tau, time_delay, ts) of the response-curve functions.
bool zn_arguments(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject*& c,
                  double (&x)[4]) {
    PyObject* a[5];
    if (!bind({nullptr, name, kZnParams}, args, nargs, kwnames, a)) return false;
    c = a[0];
    return arg_instance(a[0], ffdl_type(), FfdlClass::name, "controller") && arg_float(a[1], "k", x[0]) &&
           arg_float(a[2], "tau", x[1]) && arg_float(a[3], "time_delay", x[2]) && arg_float(a[4], "ts", x[3]);
}

constexpr Param kCriticalParams[] = {{"controller"}, {"ku"}, {"tu"}, {"ts"}};

bool critical_arguments(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject*& c,
                        double (&x)[3]) {
    PyObject* a[4];
    if (!bind({nullptr, name, kCriticalParams}, args, nargs, kwnames, a)) return false;
    c = a[0];
    return arg_instance(a[0], ffdl_type(), FfdlClass::name, "controller") && arg_float(a[1], "ku", x[0]) &&
           arg_float(a[2], "tu", x[1]) && arg_float(a[3], "ts", x[2]);
}

PyObject* ffdl_zn_tuning_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* c;
    double x[4];
    if (!zn_arguments("ffdl_zn_tuning", args, nargs, kwnames, c, x)) return nullptr;
    SharedAccess access(access_of<FfdlClass>(c), AccessConflict::InternalError);
    if (!access) return nullptr;
    return list_or_error(ffdl_zn_tuning(core_of<FfdlClass>(c), x[0], x[1], x[2], x[3]));
}

PyObject* apply_ffdl_zn_tuning_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* c;
    double x[4];
    if (!zn_arguments("apply_ffdl_zn_tuning", args, nargs, kwnames, c, x)) return nullptr;
    ExclusiveAccess access(access_of<FfdlClass>(c), AccessConflict::InternalError);
    if (!access) return nullptr;
    return none_or_error(apply_ffdl_zn_tuning(core_of<FfdlClass>(c), x[0], x[1], x[2], x[3]));
}

PyObject* ffdl_critical_tuning_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* c;
    double x[3];
    if (!critical_arguments("ffdl_critical_tuning", args, nargs, kwnames, c, x)) return nullptr;
    SharedAccess access(access_of<FfdlClass>(c), AccessConflict::InternalError);
    if (!access) return nullptr;
    return list_or_error(ffdl_critical_tuning(core_of<FfdlClass>(c), x[0], x[1], x[2]));
}

PyObject* apply_ffdl_critical_tuning_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* c;
    double x[3];
    if (!critical_arguments("apply_ffdl_critical_tuning", args, nargs, kwnames, c, x)) return nullptr;
    ExclusiveAccess access(access_of<FfdlClass>(c), AccessConflict::InternalError);
    if (!access) return nullptr;
    return none_or_error(apply_ffdl_critical_tuning(core_of<FfdlClass>(c), x[0], x[1], x[2]));
}

}  // namespace

PyMethodDef ffdl_tuning_functions[] = {
    method_def<apply_pfdl_initial_guess_py>("apply_pfdl_initial_guess",
                                            "apply_pfdl_initial_guess(controller, psi)\n--\n\n将伪梯度初值注入 PFDL 控制器。"),
    method_def<ffdl_zn_tuning_py>("ffdl_zn_tuning",
                                  "ffdl_zn_tuning(controller, k, tau, time_delay, ts)\n--\n\n"
                                  "间接型 FFDL 的 Z-N 响应曲线法步长因子整定。"),
    method_def<apply_ffdl_zn_tuning_py>("apply_ffdl_zn_tuning",
                                        "apply_ffdl_zn_tuning(controller, k, tau, time_delay, ts)\n--\n\n"
                                        "将 Z-N 响应曲线法整定的步长因子应用到 FFDL 控制器。"),
    method_def<ffdl_critical_tuning_py>("ffdl_critical_tuning",
                                        "ffdl_critical_tuning(controller, ku, tu, ts)\n--\n\n"
                                        "间接型 FFDL 的临界比例度法步长因子整定。"),
    method_def<apply_ffdl_critical_tuning_py>("apply_ffdl_critical_tuning",
                                              "apply_ffdl_critical_tuning(controller, ku, tu, ts)\n--\n\n"
                                              "将临界比例度法整定的步长因子应用到 FFDL 控制器。"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace ovik::py
