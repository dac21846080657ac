// CFDLController, PFDLController and FFDLController.
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include "bindings/controller_methods.hpp"
#include "bindings/core_outcomes.hpp"
#include "bindings/frame/access.hpp"
#include "bindings/frame/conversions.hpp"
#include "bindings/frame/entry.hpp"
#include "bindings/frame/errors.hpp"
#include "bindings/frame/objects.hpp"
#include "bindings/frame/results.hpp"
#include "bindings/registry.hpp"
#include "bindings/siso_classes.hpp"

namespace ovik::py {
namespace {

// ---------------------------------------------------------------- constructor

template <class Class>
PyObject* construct(PyTypeObject* type, const Arguments<Class::constructor>& args) {
    // Starting from the form's defaults is what gives omitted arguments their values, because the
    // conversion writes only the given ones.
    siso::Config config = siso::default_config(Class::form);
    if (!convert_fields<siso::kConfigFields>(args, config)) return nullptr;
    // This runs before the order rule, so arguments that break both report the error found here.
    if (auto valid = siso::validate(config); !valid) return raise_core_error(valid.error());
    // The form's rule is checked here, before the core is asked, for its own message.
    if (!orders_accepted(Class::form, {config.l_y, config.l_u})) return value_error(order_rule(Class::form));
    // Creation can still refuse the record, so its result is tested before the core is moved into
    // the new Python object.
    auto core = Class::Core::create(config);
    if (!core) return raise_core_error(core.error());
    return make_object(type, std::move(*core));
}

// ---------------------------------------------------------------- stepping

constexpr auto kCfdlUpdate = method("update", {{"y"}, {"yd"}},
                                    "执行一步控制更新。\n\n# 返回值\n元组 `(u, delta_y, delta_u, e, phi)`。");
// PFDL and FFDL share this declaration. CFDL has its own because its `update` returns a tuple.
constexpr auto kUpdate = method("update", {{"y"}, {"yd"}}, "执行一步控制更新，返回新的控制输入。");
constexpr auto kUpdateLogged = method("update_logged", {{"y"}, {"yd"}},
                                      "执行一步控制更新并返回结构化记录。\n\n# 返回值\n元组 `(u, delta_y, delta_h, e, phi)`。");

// The measured and desired outputs of a step, converted under the object's exclusive access.
template <const auto& Decl>
bool convert_step(const ExclusiveAccess& access, const Arguments<Decl>& args, double& y, double& yd) {
    // Short-circuiting leaves `y` and `yd` unset after a failure, so callers must return at once
    // when this is false. The first bad argument is the one reported.
    return access && convert(args["y"], y) && convert(args["yd"], yd);
}

PyObject* cfdl_update(PyObject* self, const Arguments<kCfdlUpdate>& args) {
    // The access object lives to the end of the function, so it covers the reads before the step,
    // the step itself and the read of the estimate after it.
    ExclusiveAccess access(access_of<CfdlClass>(self));
    double y, yd;
    if (!convert_step(access, args, y, yd)) return nullptr;
    // The core's step returns the input alone, as every form's does; the increments it formed
    // are read from the state it steps from, in the same operations, so they agree bit for bit.
    siso::CfdlController& core = core_of<CfdlClass>(self);
    // Both differences must be taken before the step moves the history on. With y = 3, y_prev = 1,
    // u_prev = 5 and u_prev2 = 4 they are 2 and 1. The second is therefore the change between the
    // two previous inputs, not the change this step makes.
    const double delta_y = y - core.y_prev();
    const double delta_u = core.u_prev() - core.u_prev2();
    const double u = core.update(y, yd);
    // The error is formed here from the arguments, so y = 3 and yd = 4 give 1. The estimate is
    // read after the step and is the updated one. steal_tuple takes over the new references.
    return steal_tuple({PyFloat_FromDouble(u), PyFloat_FromDouble(delta_y), PyFloat_FromDouble(delta_u),
                        PyFloat_FromDouble(yd - y), PyFloat_FromDouble(core.phi_hat())});
}

// Serves PFDL and FFDL, whose callers get the input alone; those who also want the increments and
// the estimate call update_logged.
template <class Class>
PyObject* update(PyObject* self, const Arguments<kUpdate>& args) {
    ExclusiveAccess access(access_of<Class>(self));
    double y, yd;
    if (!convert_step(access, args, y, yd)) return nullptr;
    return PyFloat_FromDouble(core_of<Class>(self).update(y, yd));
}

template <class Class>
PyObject* update_logged(PyObject* self, const Arguments<kUpdateLogged>& args) {
    ExclusiveAccess access(access_of<Class>(self));
    double y, yd;
    if (!convert_step(access, args, y, yd)) return nullptr;
    // This advances the controller just as `update` does, so one sample needs one of the two
    // calls, not both.
    const siso::StepRecord record = core_of<Class>(self).update_logged(y, yd);
    return steal_tuple({PyFloat_FromDouble(record.u), PyFloat_FromDouble(record.delta_y), float_list(record.delta_h),
                        PyFloat_FromDouble(record.e), float_list(record.phi)});
}

// One declaration serves all three method tables.
constexpr auto kReset = noargs_method("reset", "重置控制器状态。");

// ---------------------------------------------------------------- estimate

constexpr auto kCfdlGetPhi =
    noargs_method("get_phi", "返回当前 PPD 估计（长度为 1 的向量，与 PFDL/FFDL 保持一致）。");
constexpr auto kGetPhi = noargs_method("get_phi", "返回当前 PPD 向量估计。");

// Every class lists its estimate; CFDL's is one value.
template <class Class>
PyObject* phi_list(const typename Class::Core& core) {
    // The choice is made at compile time because phi_hat() gives a number for CFDL and a sequence
    // for the other forms; neither branch would suit both.
    if constexpr (std::is_same_v<Class, CfdlClass>) {
        const double phi = core.phi_hat();
        // The one-element view points at the local `phi`, which stays alive while the list is
        // built.
        return float_list({&phi, 1});
    } else {
        return float_list(core.phi_hat());
    }
}

constexpr auto kCfdlSetPhiHat = method("set_phi_hat", {{"phi"}},
                                       "手动设置 PPD 估计。\n\n# 参数\n- `phi`：长度为 1 的向量，与 `get_phi()` "
                                       "返回格式一致。\n\n# 错误\n当 `phi` 长度不为 1 时抛出 `ValueError`。");
constexpr auto kSetPhiHat = method("set_phi_hat", {{"phi"}}, "手动设置 PPD 向量估计。");

// The declaration is a template parameter because CFDL documents a length rule that the vector
// forms do not have.
template <class Class, const auto& Decl>
PyObject* set_phi_hat(PyObject* self, const Arguments<Decl>& args) {
    ExclusiveAccess access(access_of<Class>(self));
    std::vector<double> phi;
    if (!access || !convert(args.only(), phi)) return nullptr;
    if constexpr (std::is_same_v<Class, CfdlClass>) {
        // The core stores a single number here, so [0.5] is accepted and stored as 0.5, while []
        // and [0.5, 0.6] raise ValueError naming lengths 0 and 2.
        if (phi.size() != 1) {
            return value_error("CFDL 的 phi_hat 长度必须为 1，实际为 " + std::to_string(phi.size()));
        }
        core_of<Class>(self).set_phi_hat(phi[0]);
    } else {
        // The length is not compared with the orders. Unpickling likewise leaves the estimate's
        // length unchecked, so a controller holding an unusual one can still be restored; a check
        // added here alone would make the two disagree.
        core_of<Class>(self).set_phi_hat_unchecked(phi);
    }
    Py_RETURN_NONE;
}

// PFDL and FFDL take a vector; an empty one would leave nothing for the next reset to return to.
template <class Class>
PyObject* set_initial_phi_vector(PyObject* self, const Arguments<kSetInitialPhi>& args) {
    ExclusiveAccess access(access_of<Class>(self));
    std::vector<double> phi;
    if (!access || !convert(args.only(), phi)) return nullptr;
    if (phi.empty()) return value_error("initial_phi 至少需要一个分量，实际为 0");
    // Emptiness is the only condition tested here; a vector of another length than the orders
    // suggest is passed on as given.
    core_of<Class>(self).set_initial_phi_unchecked(phi);
    Py_RETURN_NONE;
}

constexpr auto kSetRhoVector = method("set_rho_vector", {{"rho"}}, "设置 FFDL 控制律的逐分量步长加权向量。");

// Only FFDL's table lists this method. The vector's length is not tested, and pickling saves it
// under "rho_vector", or None when the core holds no vector.
PyObject* set_rho_vector(PyObject* self, const Arguments<kSetRhoVector>& args) {
    ExclusiveAccess access(access_of<FfdlClass>(self));
    std::vector<double> rho;
    if (!access || !convert(args.only(), rho)) return nullptr;
    core_of<FfdlClass>(self).set_rho_vector_unchecked(rho);
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------- representation

// Fixed point with four decimals; "NaN", "inf" and "-inf" for the non-finite values.
std::string fixed4(double v) {
    // The non-finite values are spelled out first because the C library's own spelling of them may
    // differ between platforms and would not match the text promised here.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // With a null buffer snprintf only measures: 0.02 becomes "0.0200", so the size is 6, without
    // the terminating null.
    const int size = std::snprintf(nullptr, 0, "%.4f", v);
    std::string text(static_cast<std::size_t>(size), '\0');
    // The limit counts the terminating null, which lands on the string's own terminator. For
    // "0.0200" that is 7 bytes, and a limit of 6 would cut off the last digit.
    std::snprintf(text.data(), text.size() + 1, "%.4f", v);
    return text;
}

// The constructor call that rebuilds the parameters, the input bounds left out.
template <class Class>
PyObject* repr(const typename Class::Core& core) {
    // The text follows the field table, so a new row appears here without a change. For example, a
    // `lambda_` of 0.02 reads "lambda_=0.0200" and an `l_u` of 2 reads "l_u=2".
    std::string text = std::string(Class::constructor.name) + "(";
    for_each_field<siso::kConfigFields>([&](auto index) {
        constexpr std::size_t i = decltype(index)::value;
        const auto& value = core.config().*field_member<siso::kConfigFields, i>;
        using Value = std::decay_t<decltype(value)>;
        // Fields are picked by type, not by name: an optional double is skipped along with its
        // separator, so a new optional row would be left out too.
        if constexpr (!std::is_same_v<Value, std::optional<double>>) {
            // The index counts table rows, not printed fields. This works because the first row,
            // `eta`, is printed; an optional row placed first would leave a comma right after the
            // parenthesis.
            if (i > 0) text += ", ";
            text += siso::kConfigFields[i].name;
            text += '=';
            if constexpr (std::is_same_v<Value, double>) {
                text += fixed4(value);
            } else {
                // What is neither optional nor a double is an integer order and is written without
                // decimals.
                text += std::to_string(value);
            }
        }
        // for_each_field stops at the first false, so returning true is what carries the loop to
        // the last field.
        return true;
    });
    text += ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// ---------------------------------------------------------------- method tables

using siso::CfdlController;
using siso::FfdlController;
using siso::PfdlController;

// CFDL steps without a record and keeps a scalar estimate.
PyMethodDef cfdl_methods[] = {
    method_def<kCfdlUpdate, cfdl_update>(),
    method_def<kReset, reset<CfdlClass>>(),
    method_def<kCfdlGetPhi, read_core<CfdlClass, phi_list<CfdlClass>>>(),
    method_def<kCfdlSetPhiHat, set_phi_hat<CfdlClass, kCfdlSetPhiHat>>(),
    setter<CfdlClass, kSetEta, &CfdlController::set_eta>(),
    setter<CfdlClass, kSetMu, &CfdlController::set_mu>(),
    setter<CfdlClass, kSetRho, &CfdlController::set_rho>(),
    setter<CfdlClass, kSetLambda, &CfdlController::set_lambda>(),
    setter<CfdlClass, kSetEps, &CfdlController::set_eps>(),
    setter<CfdlClass, kSetU0, &CfdlController::set_u0>(),
    setter<CfdlClass, kSetInitialPhi, &CfdlController::set_initial_phi>(),
    setter<CfdlClass, kSetUMin, &CfdlController::set_u_min>(),
    setter<CfdlClass, kSetUMax, &CfdlController::set_u_max>(),
    method_def<kGetNewArgs, read_core<CfdlClass, getnewargs<CfdlClass>>>(),
    method_def<kGetState, read_core<CfdlClass, getstate<CfdlClass>>>(),
    method_def<kSetState, setstate<CfdlClass>>(),
    {nullptr, nullptr, 0, nullptr},
};

// `initial_phi` does not use the shared scalar setter here, because this form takes a vector and
// must refuse an empty one.
PyMethodDef pfdl_methods[] = {
    method_def<kUpdate, update<PfdlClass>>(),
    method_def<kUpdateLogged, update_logged<PfdlClass>>(),
    method_def<kReset, reset<PfdlClass>>(),
    method_def<kGetPhi, read_core<PfdlClass, phi_list<PfdlClass>>>(),
    method_def<kSetPhiHat, set_phi_hat<PfdlClass, kSetPhiHat>>(),
    setter<PfdlClass, kSetEta, &PfdlController::set_eta>(),
    setter<PfdlClass, kSetMu, &PfdlController::set_mu>(),
    setter<PfdlClass, kSetRho, &PfdlController::set_rho>(),
    setter<PfdlClass, kSetLambda, &PfdlController::set_lambda>(),
    setter<PfdlClass, kSetEps, &PfdlController::set_eps>(),
    setter<PfdlClass, kSetU0, &PfdlController::set_u0>(),
    method_def<kSetInitialPhi, set_initial_phi_vector<PfdlClass>>(),
    setter<PfdlClass, kSetUMin, &PfdlController::set_u_min>(),
    setter<PfdlClass, kSetUMax, &PfdlController::set_u_max>(),
    method_def<kGetNewArgs, read_core<PfdlClass, getnewargs<PfdlClass>>>(),
    method_def<kGetState, read_core<PfdlClass, getstate<PfdlClass>>>(),
    method_def<kSetState, setstate<PfdlClass>>(),
    {nullptr, nullptr, 0, nullptr},
};

// FFDL adds its step-factor vector.
PyMethodDef ffdl_methods[] = {
    method_def<kUpdate, update<FfdlClass>>(),
    method_def<kUpdateLogged, update_logged<FfdlClass>>(),
    method_def<kReset, reset<FfdlClass>>(),
    method_def<kGetPhi, read_core<FfdlClass, phi_list<FfdlClass>>>(),
    method_def<kSetPhiHat, set_phi_hat<FfdlClass, kSetPhiHat>>(),
    setter<FfdlClass, kSetEta, &FfdlController::set_eta>(),
    setter<FfdlClass, kSetMu, &FfdlController::set_mu>(),
    setter<FfdlClass, kSetRho, &FfdlController::set_rho>(),
    setter<FfdlClass, kSetLambda, &FfdlController::set_lambda>(),
    setter<FfdlClass, kSetEps, &FfdlController::set_eps>(),
    setter<FfdlClass, kSetU0, &FfdlController::set_u0>(),
    method_def<kSetInitialPhi, set_initial_phi_vector<FfdlClass>>(),
    setter<FfdlClass, kSetUMin, &FfdlController::set_u_min>(),
    setter<FfdlClass, kSetUMax, &FfdlController::set_u_max>(),
    method_def<kSetRhoVector, set_rho_vector>(),
    method_def<kGetNewArgs, read_core<FfdlClass, getnewargs<FfdlClass>>>(),
    method_def<kGetState, read_core<FfdlClass, getstate<FfdlClass>>>(),
    method_def<kSetState, setstate<FfdlClass>>(),
    {nullptr, nullptr, 0, nullptr},
};

// Packs the class, its constructor, its repr and its method table into a function without
// arguments, the shape created_once takes as a template argument. The table is itself a template
// argument, so it must have static storage.
template <class Class, PyMethodDef* Methods>
PyTypeObject* create() {
    return create_class_type<Class, construct<Class>, read_core<Class, repr<Class>>>(Methods);
}

}  // namespace

// Each getter names a different `create` instantiation, which keeps the three types apart.
// exec_module calls them during import to export the classes.
PyTypeObject* cfdl_type() { return created_once<create<CfdlClass, cfdl_methods>>(); }
PyTypeObject* pfdl_type() { return created_once<create<PfdlClass, pfdl_methods>>(); }
PyTypeObject* ffdl_type() { return created_once<create<FfdlClass, ffdl_methods>>(); }

}  // namespace ovik::py
