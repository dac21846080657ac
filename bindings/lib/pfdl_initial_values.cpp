// pid_to_pfdl, zn_response_to_pfdl, critical_proportional_to_pfdl.
#include "bindings/frame.hpp"
#include "bindings/errors.hpp"
#include "bindings/registry.hpp"
#include "ovik/tuning.hpp"

namespace ovik::py {
namespace {

// Exposes three ways of computing starting pseudo-gradient values for the PFDL form as Python
// functions. Each wrapper binds its arguments against a static signature, converts them in
// parameter order, calls the matching ovik tuning function and hands the outcome to tuning_result.
// A failed bind or conversion returns nullptr before any tuning runs, and no state is kept between
// calls. This constant is the order used when the caller gives none; the docstrings at the end
// repeat the 3 by hand, so both must change together.
constexpr std::uint64_t kDefaultOrder = 3;

// Common ending of the three wrappers. The error has to be tested first, because the list is read
// out of a value that exists only on success.
PyObject* tuning_result(const TuningResult& result) {
    if (!result) return error_to_py(result.error());
    return float_list(*result);
}

// The position here fixes the slot in the wrapper's array: "kp" lands in a[0] and "order" in a[4].
// The false marks a parameter the caller may omit.
constexpr Param kPidParams[] = {{"kp"}, {"ti"}, {"td"}, {"ts"}, {"order", false}};
constexpr Signature kPidSig{nullptr, "pid_to_pfdl", kPidParams};

PyObject* pid_to_pfdl_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[5];
    if (!bind(kPidSig, args, nargs, kwnames, a)) return nullptr;
    double kp, ti, td, ts;
    std::uint64_t order;
    if (!arg_float(a[0], "kp", kp) || !arg_float(a[1], "ti", ti) || !arg_float(a[2], "td", td) ||
        !arg_float(a[3], "ts", ts) || !arg_unsigned_or(a[4], "order", kDefaultOrder, order))
        return nullptr;
    return tuning_result(pid_to_pfdl(kp, ti, td, ts, order));
}

constexpr Param kZnParams[] = {{"k"}, {"tau"}, {"time_delay"}, {"ts"}, {"order", false}};
constexpr Signature kZnSig{nullptr, "zn_response_to_pfdl", kZnParams};

PyObject* zn_response_to_pfdl_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[5];
    if (!bind(kZnSig, args, nargs, kwnames, a)) return nullptr;
    double k, tau, time_delay, ts;
    std::uint64_t order;
    if (!arg_float(a[0], "k", k) || !arg_float(a[1], "tau", tau) || !arg_float(a[2], "time_delay", time_delay) ||
        !arg_float(a[3], "ts", ts) || !arg_unsigned_or(a[4], "order", kDefaultOrder, order))
        return nullptr;
    return tuning_result(zn_response_to_pfdl(k, tau, time_delay, ts, order));
}

// One parameter shorter than the other two, so the order sits in a[3] and the array has four
// slots.
constexpr Param kCriticalParams[] = {{"ku"}, {"tu"}, {"ts"}, {"order", false}};
constexpr Signature kCriticalSig{nullptr, "critical_proportional_to_pfdl", kCriticalParams};

PyObject* critical_proportional_to_pfdl_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[4];
    if (!bind(kCriticalSig, args, nargs, kwnames, a)) return nullptr;
    double ku, tu, ts;
    std::uint64_t order;
    if (!arg_float(a[0], "ku", ku) || !arg_float(a[1], "tu", tu) || !arg_float(a[2], "ts", ts) ||
        !arg_unsigned_or(a[3], "order", kDefaultOrder, order))
        return nullptr;
    return tuning_result(critical_proportional_to_pfdl(ku, tu, ts, order));
}

}  // namespace

PyMethodDef pfdl_initial_value_functions[] = {
    method_def<pid_to_pfdl_py>("pid_to_pfdl",
                               "pid_to_pfdl(kp, ti, td, ts, order=3)\n--\n\n"
                               "格式 A：由 PID 参数映射到 PFDL-OVIK 伪梯度初值。"),
    method_def<zn_response_to_pfdl_py>("zn_response_to_pfdl",
                                       "zn_response_to_pfdl(k, tau, time_delay, ts, order=3)\n--\n\n"
                                       "格式 B：Ziegler-Nichols 响应曲线法映射到 PFDL-OVIK 伪梯度初值。"),
    method_def<critical_proportional_to_pfdl_py>("critical_proportional_to_pfdl",
                                                 "critical_proportional_to_pfdl(ku, tu, ts, order=3)\n--\n\n"
                                                 "格式 C：临界比例度法映射到 PFDL-OVIK 伪梯度初值。"),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace ovik::py
