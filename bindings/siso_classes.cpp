// CFDLController, PFDLController and FFDLController.
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include "bindings/controller_methods.hpp"
#include "bindings/core_results.hpp"
#include "bindings/frame/access.hpp"
#include "bindings/frame/conversions.hpp"
#include "bindings/frame/entry.hpp"
#include "bindings/frame/errors.hpp"
#include "bindings/frame/results.hpp"
#include "bindings/frame/types.hpp"
#include "bindings/registry.hpp"
#include "bindings/siso.hpp"

namespace ovik::py {
namespace {

// ---------------------------------------------------------------- constructor

template <class Class>
PyObject* construct(PyTypeObject* type, const Arguments<Class::constructor>& args) {
    siso::Config config = siso::default_config(Class::form);
    if (!convert_fields<siso::kConfigFields>(args, config)) return nullptr;
    if (auto valid = siso::validate(config); !valid) return raise_core_error(valid.error());
    // The form's rule is checked here, before the core is asked, for its own message.
    if (!orders_accepted(Class::form, {config.l_y, config.l_u})) return value_error(order_rule(Class::form));
    auto core = Class::Core::create(config);
    if (!core) return raise_core_error(core.error());
    return make_object(type, std::move(*core));
}

// ---------------------------------------------------------------- stepping

constexpr auto kCfdlUpdate = method("update", {{"y"}, {"yd"}},
                                    "执行一步控制更新。\n\n# 返回值\n元组 `(u, delta_y, delta_u, e, phi)`。");
constexpr auto kUpdate = method("update", {{"y"}, {"yd"}}, "执行一步控制更新，返回新的控制输入。");
constexpr auto kUpdateLogged = method("update_logged", {{"y"}, {"yd"}},
                                      "执行一步控制更新并返回结构化记录。\n\n# 返回值\n元组 `(u, delta_y, delta_h, e, phi)`。");

// The measured and desired outputs of a step, converted under the object's exclusive access.
template <const auto& Decl>
bool convert_step(const ExclusiveAccess& access, const Arguments<Decl>& args, double& y, double& yd) {
    return access && convert(args["y"], y) && convert(args["yd"], yd);
}

PyObject* cfdl_update(PyObject* self, const Arguments<kCfdlUpdate>& args) {
    ExclusiveAccess access(access_of<CfdlClass>(self));
    double y, yd;
    if (!convert_step(access, args, y, yd)) return nullptr;
    const siso::CfdlStep step = core_of<CfdlClass>(self).update(y, yd);
    return steal_tuple({PyFloat_FromDouble(step.u), PyFloat_FromDouble(step.delta_y),
                        PyFloat_FromDouble(step.delta_u), PyFloat_FromDouble(step.e), PyFloat_FromDouble(step.phi)});
}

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
    const siso::StepRecord record = core_of<Class>(self).update_logged(y, yd);
    return steal_tuple({PyFloat_FromDouble(record.u), PyFloat_FromDouble(record.delta_y), float_list(record.delta_h),
                        PyFloat_FromDouble(record.e), float_list(record.phi)});
}

constexpr auto kReset = noargs_method("reset", "重置控制器状态。");

// ---------------------------------------------------------------- estimate

constexpr auto kCfdlGetPhi =
    noargs_method("get_phi", "返回当前 PPD 估计（长度为 1 的向量，与 PFDL/FFDL 保持一致）。");
constexpr auto kGetPhi = noargs_method("get_phi", "返回当前 PPD 向量估计。");

// Every class lists its estimate; CFDL's is one value.
template <class Class>
PyObject* phi_list(const typename Class::Core& core) {
    if constexpr (std::is_same_v<Class, CfdlClass>) {
        const double phi = core.phi_hat();
        return float_list({&phi, 1});
    } else {
        return float_list(core.phi_hat());
    }
}

constexpr auto kCfdlSetPhiHat = method("set_phi_hat", {{"phi"}},
                                       "手动设置 PPD 估计。\n\n# 参数\n- `phi`：长度为 1 的向量，与 `get_phi()` "
                                       "返回格式一致。\n\n# 错误\n当 `phi` 长度不为 1 时抛出 `ValueError`。");
constexpr auto kSetPhiHat = method("set_phi_hat", {{"phi"}}, "手动设置 PPD 向量估计。");

template <class Class, const auto& Decl>
PyObject* set_phi_hat(PyObject* self, const Arguments<Decl>& args) {
    ExclusiveAccess access(access_of<Class>(self));
    std::vector<double> phi;
    if (!access || !convert(args.only(), phi)) return nullptr;
    if constexpr (std::is_same_v<Class, CfdlClass>) {
        if (phi.size() != 1) {
            return value_error("CFDL 的 phi_hat 长度必须为 1，实际为 " + std::to_string(phi.size()));
        }
        core_of<Class>(self).set_phi_hat(phi[0]);
    } else {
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
    core_of<Class>(self).set_initial_phi_unchecked(phi);
    Py_RETURN_NONE;
}

constexpr auto kSetRhoVector = method("set_rho_vector", {{"rho"}}, "设置 FFDL 控制律的逐分量步长加权向量。");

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
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    const int size = std::snprintf(nullptr, 0, "%.4f", v);
    std::string text(static_cast<std::size_t>(size), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.4f", v);
    return text;
}

// The constructor call that rebuilds the parameters, the input bounds left out.
template <class Class>
PyObject* repr(const typename Class::Core& core) {
    std::string text = std::string(Class::constructor.name) + "(";
    for_each_field<siso::kConfigFields>([&](auto index) {
        constexpr std::size_t i = decltype(index)::value;
        const auto& value = core.config().*field_member<siso::kConfigFields, i>;
        using Value = std::decay_t<decltype(value)>;
        if constexpr (!std::is_same_v<Value, std::optional<double>>) {
            if (i > 0) text += ", ";
            text += siso::kConfigFields[i].name;
            text += '=';
            if constexpr (std::is_same_v<Value, double>) {
                text += fixed4(value);
            } else {
                text += std::to_string(value);
            }
        }
        return true;
    });
    text += ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// ---------------------------------------------------------------- method tables

// The rows that differ between the classes: CFDL steps without a record and keeps a scalar
// estimate; FFDL adds its step-factor vector.
template <class Class>
auto stepping_methods() {
    if constexpr (std::is_same_v<Class, CfdlClass>) {
        return std::array{method_def<kCfdlUpdate, cfdl_update>()};
    } else {
        return std::array{method_def<kUpdate, update<Class>>(), method_def<kUpdateLogged, update_logged<Class>>()};
    }
}

template <class Class>
auto estimate_methods() {
    if constexpr (std::is_same_v<Class, CfdlClass>) {
        return std::array{method_def<kCfdlGetPhi, read_core<Class, phi_list<Class>>>(),
                          method_def<kCfdlSetPhiHat, set_phi_hat<Class, kCfdlSetPhiHat>>()};
    } else {
        return std::array{method_def<kGetPhi, read_core<Class, phi_list<Class>>>(), method_def<kSetPhiHat, set_phi_hat<Class, kSetPhiHat>>()};
    }
}

template <class Class>
std::array<PyMethodDef, 4> single_loop_setters() {
    using Core = typename Class::Core;
    PyMethodDef initial_phi;
    if constexpr (std::is_same_v<Class, CfdlClass>) {
        initial_phi = setter<Class, kSetInitialPhi, &Core::set_initial_phi>();
    } else {
        initial_phi = method_def<kSetInitialPhi, set_initial_phi_vector<Class>>();
    }
    return {setter<Class, kSetU0, &Core::set_u0>(), initial_phi, setter<Class, kSetUMin, &Core::set_u_min>(),
            setter<Class, kSetUMax, &Core::set_u_max>()};
}

template <class Class>
std::array<PyMethodDef, std::is_same_v<Class, FfdlClass> ? 1 : 0> form_methods() {
    if constexpr (std::is_same_v<Class, FfdlClass>) {
        return {method_def<kSetRhoVector, set_rho_vector>()};
    } else {
        return {};
    }
}

template <class Class>
std::array<PyMethodDef, 3> pickling() {
    return {method_def<kGetNewArgs, read_core<Class, getnewargs<Class>>>(),
            method_def<kGetState, read_core<Class, getstate<Class>>>(),
            method_def<kSetState, setstate<Class>>()};
}

template <class Class>
auto methods = method_table(stepping_methods<Class>(), method_def<kReset, reset<Class>>(), estimate_methods<Class>(),
                            shared_parameter_setters<Class>(), single_loop_setters<Class>(), form_methods<Class>(),
                            pickling<Class>());

template <class Class>
PyTypeObject* create() {
    return create_class_type<Class, construct<Class>, read_core<Class, repr<Class>>>(methods<Class>.data());
}

}  // namespace

PyTypeObject* cfdl_type() { return created_once<create<CfdlClass>>(); }
PyTypeObject* pfdl_type() { return created_once<create<PfdlClass>>(); }
PyTypeObject* ffdl_type() { return created_once<create<FfdlClass>>(); }

}  // namespace ovik::py
