// CFDLController, PFDLController and FFDLController.
#include <cmath>
#include <cstdio>
#include <string>

#include "bindings/errors.hpp"
#include "bindings/lib/siso.hpp"
#include "bindings/registry.hpp"
#include "bindings/setters.hpp"

namespace ovik::py {
namespace {

// ---------------------------------------------------------------- constructor

constexpr Param kConstructorParams[] = {
    {"eta", false}, {"mu", false},          {"rho", false}, {"lambda_", false}, {"eps", false},   {"l_y", false},
    {"l_u", false}, {"initial_phi", false}, {"u0", false},  {"u_min", false},   {"u_max", false},
};

// Converts the given constructor arguments in parameter order; omitted ones keep `config`'s.
bool convert_config(PyObject* const* a, siso::Config& c) {
    // Each field is passed both as the default and as the destination, so an omitted argument
    // keeps what the caller put in the record beforehand. The two limits are handled differently
    // because None is a meaningful value for them: a nullptr slot means "not given", while a given
    // None goes through the conversion.
    return arg_float_or(a[0], "eta", c.eta, c.eta) && arg_float_or(a[1], "mu", c.mu, c.mu) &&
           arg_float_or(a[2], "rho", c.rho, c.rho) && arg_float_or(a[3], "lambda_", c.lambda, c.lambda) &&
           arg_float_or(a[4], "eps", c.eps, c.eps) && arg_unsigned_or(a[5], "l_y", c.l_y, c.l_y) &&
           arg_unsigned_or(a[6], "l_u", c.l_u, c.l_u) &&
           arg_float_or(a[7], "initial_phi", c.initial_phi, c.initial_phi) && arg_float_or(a[8], "u0", c.u0, c.u0) &&
           (a[9] == nullptr || arg_optional_float(a[9], "u_min", c.u_min)) &&
           (a[10] == nullptr || arg_optional_float(a[10], "u_max", c.u_max));
}

// Runs bind, defaults, conversion, validation and the order rule in that sequence, and creates the
// object last, so a refused argument never leaves a half-built controller behind.
template <class Class>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* a[11];
    // Python hands tp_new a tuple and a dictionary instead of the argument vector the methods get,
    // hence the different arguments to bind.
    if (!bind({Class::name, "__new__", kConstructorParams}, args, kwargs, a)) return nullptr;
    siso::Config config;
    // The orders depend on the form, so they are set before conversion and override whatever the
    // record starts with. A PFDL controller made without arguments gets l_y = 0 and l_u = 2.
    config.l_y = Class::default_l_y;
    config.l_u = Class::default_l_u;
    if (!convert_config(a, config)) return nullptr;
    // General validation comes before the form's order rule, so when both would fail the caller
    // sees the validation error.
    if (auto valid = siso::validate(config); !valid) return error_to_py(valid.error());
    // The form's rule is checked here, before the core is asked, for its own message.
    if (!orders_accepted(Class::form, {config.l_y, config.l_u})) return value_error(order_rule(Class::form));
    return new_object<Class>(type, config);
}

// The function placed in the type's slot. It is noexcept because the interpreter's C code calls
// it, so the real work goes through guarded instead of being called directly.
template <class Class>
PyObject* construct_slot(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded<construct<Class>>(type, args, kwargs);
}

// ---------------------------------------------------------------- stepping

constexpr Param kStepParams[] = {{"y"}, {"yd"}};

// Kept apart from the update template because the CFDL core returns a whole step record, and
// Python receives it as a five-part tuple where the other two forms return only the new input.
PyObject* cfdl_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[2];
    if (!bind({CfdlClass::name, "update", kStepParams}, args, nargs, kwnames, a)) return nullptr;
    ExclusiveAccess access(access_of<CfdlClass>(self));
    double y, yd;
    // Access is tested before the arguments are converted, and both numbers must convert before
    // the core is stepped. A bad yd therefore does not advance the controller's state.
    if (!access || !arg_float(a[0], "y", y) || !arg_float(a[1], "yd", yd)) return nullptr;
    const siso::CfdlStep s = core_of<CfdlClass>(self).update(y, yd);
    return steal_tuple({PyFloat_FromDouble(s.u), PyFloat_FromDouble(s.delta_y), PyFloat_FromDouble(s.delta_u),
                        PyFloat_FromDouble(s.e), PyFloat_FromDouble(s.phi)});
}

// Used for PFDL and FFDL. It advances the controller by one step and returns only the new input;
// callers who also want the intermediate values use update_logged instead, not in addition, since
// each call is a step of its own.
template <class Class>
PyObject* update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[2];
    if (!bind({Class::name, "update", kStepParams}, args, nargs, kwnames, a)) return nullptr;
    ExclusiveAccess access(access_of<Class>(self));
    double y, yd;
    if (!access || !arg_float(a[0], "y", y) || !arg_float(a[1], "yd", yd)) return nullptr;
    return PyFloat_FromDouble(core_of<Class>(self).update(y, yd));
}

// Performs a step just as update does, but returns the record of it. The changes and the estimate
// are lists here, because these forms have several components where CFDL has one.
template <class Class>
PyObject* update_logged(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[2];
    if (!bind({Class::name, "update_logged", kStepParams}, args, nargs, kwnames, a)) return nullptr;
    ExclusiveAccess access(access_of<Class>(self));
    double y, yd;
    if (!access || !arg_float(a[0], "y", y) || !arg_float(a[1], "yd", yd)) return nullptr;
    const siso::StepRecord r = core_of<Class>(self).update_logged(y, yd);
    // The tuple order is part of the Python interface and is written out in the method's
    // docstring, so the two must be changed together.
    return steal_tuple({PyFloat_FromDouble(r.u), PyFloat_FromDouble(r.delta_y), float_list(r.delta_h),
                        PyFloat_FromDouble(r.e), float_list(r.phi)});
}

template <class Class>
PyObject* reset(PyObject* self) {
    // Resetting rewrites the state, so it needs the exclusive kind of access, while the methods
    // that only read take the shared kind.
    ExclusiveAccess access(access_of<Class>(self));
    if (!access) return nullptr;
    core_of<Class>(self).reset();
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------- estimate

template <class Class>
PyObject* get_phi(PyObject* self) {
    SharedAccess access(access_of<Class>(self));
    if (!access) return nullptr;
    // The choice is made at compile time because the CFDL estimate is a plain double and the
    // others are vectors; the branch that does not fit the class is never instantiated.
    if constexpr (std::is_same_v<Class, CfdlClass>) {
        const double phi = core_of<Class>(self).phi_hat();
        // Wraps the single number as a one-element range, so Python sees a list for all three
        // forms. The local must stay alive until the list is built.
        return float_list({&phi, 1});
    } else {
        return float_list(core_of<Class>(self).phi_hat());
    }
}

constexpr Param kPhiParam[] = {{"phi"}};

// Accepts the same shape that get_phi returns, so a value read from a controller can be handed
// back to it. For CFDL that means a sequence of exactly one number.
template <class Class>
PyObject* set_phi_hat(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[1];
    if (!bind({Class::name, "set_phi_hat", kPhiParam}, args, nargs, kwnames, a)) return nullptr;
    ExclusiveAccess access(access_of<Class>(self));
    std::vector<double> phi;
    if (!access || !arg_float_sequence(a[0], "phi", phi)) return nullptr;
    if constexpr (std::is_same_v<Class, CfdlClass>) {
        // Must precede the access to phi[0], which would be out of range for an empty sequence.
        // Two values are refused too, instead of the second being dropped.
        if (phi.size() != 1) {
            return value_error("CFDL 的 phi_hat 长度必须为 1，实际为 " + std::to_string(phi.size()));
        }
        core_of<Class>(self).set_phi_hat(phi[0]);
    } else {
        core_of<Class>(self).set_phi_hat_unchecked(phi);
    }
    Py_RETURN_NONE;
}

constexpr Param kInitialPhiParam[] = {{"initial_phi"}};

// The argument's type depends on the form: CFDL takes a single float, the others a sequence. That
// is why this method is written out here and not generated by float_setter like most parameter
// setters.
template <class Class>
PyObject* set_initial_phi(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[1];
    if (!bind({Class::name, "set_initial_phi", kInitialPhiParam}, args, nargs, kwnames, a)) return nullptr;
    ExclusiveAccess access(access_of<Class>(self));
    if (!access) return nullptr;
    if constexpr (std::is_same_v<Class, CfdlClass>) {
        double phi;
        if (!arg_float(a[0], "initial_phi", phi)) return nullptr;
        core_of<Class>(self).set_initial_phi(phi);
    } else {
        std::vector<double> phi;
        if (!arg_float_sequence(a[0], "initial_phi", phi)) return nullptr;
        // An empty reset vector would leave nothing for the next reset to return to.
        if (phi.empty()) return value_error("initial_phi 至少需要一个分量，实际为 0");
        core_of<Class>(self).set_initial_phi_unchecked(phi);
    }
    Py_RETURN_NONE;
}

constexpr Param kRhoParam[] = {{"rho"}};

// Not a template, because per-component step weights exist only for FFDL and only that class's
// method table lists it.
PyObject* set_rho_vector(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[1];
    if (!bind({FfdlClass::name, "set_rho_vector", kRhoParam}, args, nargs, kwnames, a)) return nullptr;
    ExclusiveAccess access(access_of<FfdlClass>(self));
    std::vector<double> rho;
    if (!access || !arg_float_sequence(a[0], "rho", rho)) return nullptr;
    core_of<FfdlClass>(self).set_rho_vector_unchecked(rho);
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------- representation

// Fixed point with four decimals; "NaN", "inf" and "-inf" for the non-finite values.
std::string fixed4(double v) {
    // NaN is tested first and spelled out here, because printf's own spelling is lower case and
    // may carry a sign.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // A call with no buffer only measures the text. The length cannot be fixed in advance, since
    // %.4f writes out every integer digit of a large value. For 0.02 the text is "0.0200" and the
    // size 6.
    const int size = std::snprintf(nullptr, 0, "%.4f", v);
    std::string text(static_cast<std::size_t>(size), '\0');
    // The extra one is room for the terminating zero, which falls on the string's own terminator
    // and does not become part of the text.
    std::snprintf(text.data(), text.size() + 1, "%.4f", v);
    return text;
}

// Meant for reading, not for rebuilding a controller: values are rounded to four decimals, so eps
// = 1e-5 appears as 0.0000, and the two input limits are not shown. Pickling carries the exact
// values.
template <class Class>
PyObject* repr(PyObject* self) {
    SharedAccess access(access_of<Class>(self));
    if (!access) return nullptr;
    const siso::Config& c = core_of<Class>(self).config();
    const std::string text = std::string(Class::name) + "(eta=" + fixed4(c.eta) + ", mu=" + fixed4(c.mu) +
                             ", rho=" + fixed4(c.rho) + ", lambda_=" + fixed4(c.lambda) + ", eps=" + fixed4(c.eps) +
                             ", l_y=" + std::to_string(c.l_y) + ", l_u=" + std::to_string(c.l_u) +
                             ", initial_phi=" + fixed4(c.initial_phi) + ", u0=" + fixed4(c.u0) + ")";
    // The length is passed explicitly, so the text is not scanned for a terminator.
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// ---------------------------------------------------------------- method tables

constexpr const char* kResetDoc = "reset($self)\n--\n\n重置控制器状态。";
// In these docstrings CPython takes the first line, up to the "--" and the blank line, as the
// signature shown by inspect and help. $self marks the bound argument. Breaking that layout turns
// the signature into ordinary text.
constexpr const char* kUpdateDoc = "update($self, y, yd)\n--\n\n执行一步控制更新，返回新的控制输入。";
constexpr const char* kUpdateLoggedDoc =
    "update_logged($self, y, yd)\n--\n\n执行一步控制更新并返回结构化记录。\n\n# 返回值\n元组 `(u, delta_y, delta_h, e, phi)`。";
constexpr const char* kGetPhiDoc = "get_phi($self)\n--\n\n返回当前 PPD 向量估计。";
constexpr const char* kSetPhiHatDoc = "set_phi_hat($self, phi)\n--\n\n手动设置 PPD 向量估计。";
constexpr const char* kGetNewArgsDoc = "__getnewargs__($self)\n--\n\n返回用于 pickle 重建的参数元组。";
constexpr const char* kGetStateDoc = "__getstate__($self)\n--\n\n返回用于 pickle 的状态字典。";
constexpr const char* kSetStateDoc = "__setstate__($self, state)\n--\n\n从 pickle 状态字典恢复对象。";

// The parameter setters, the same in the three classes.
#define OVIK_PARAMETER_SETTERS(Class)                                                                  \
    float_setter<Class, kSetEta, &Class::Core::set_eta>(), float_setter<Class, kSetMu, &Class::Core::set_mu>(), \
        float_setter<Class, kSetRho, &Class::Core::set_rho>(),                                         \
        float_setter<Class, kSetLambda, &Class::Core::set_lambda>(),                                   \
        float_setter<Class, kSetEps, &Class::Core::set_eps>(), float_setter<Class, kSetU0, &Class::Core::set_u0>(), \
        method_def<set_initial_phi<Class>>(kSetInitialPhi.method, kSetInitialPhi.doc),                 \
        optional_float_setter<Class, kSetUMin, &Class::Core::set_u_min>(),                             \
        optional_float_setter<Class, kSetUMax, &Class::Core::set_u_max>()

// Like the setter macro, this expands to table entries without a trailing comma, so the comma has
// to follow at the place of use.
#define OVIK_PICKLE_METHODS(Class)                                               \
    noargs_def<getnewargs<Class>>("__getnewargs__", kGetNewArgsDoc),             \
        noargs_def<getstate<Class>>("__getstate__", kGetStateDoc),               \
        method_def<setstate<Class>>("__setstate__", kSetStateDoc)

// CFDL has its own update, whose tuple already carries the step's details, and therefore no
// update_logged entry. The closing entry of null pointers ends the table; CPython reads entries
// until it meets one.
PyMethodDef cfdl_methods[] = {
    method_def<cfdl_update>("update",
                            "update($self, y, yd)\n--\n\n执行一步控制更新。\n\n# 返回值\n元组 `(u, delta_y, delta_u, e, phi)`。"),
    noargs_def<reset<CfdlClass>>("reset", kResetDoc),
    noargs_def<get_phi<CfdlClass>>(
        "get_phi", "get_phi($self)\n--\n\n返回当前 PPD 估计（长度为 1 的向量，与 PFDL/FFDL 保持一致）。"),
    method_def<set_phi_hat<CfdlClass>>(
        "set_phi_hat",
        "set_phi_hat($self, phi)\n--\n\n手动设置 PPD 估计。\n\n# 参数\n- `phi`：长度为 1 的向量，与 `get_phi()` "
        "返回格式一致。\n\n# 错误\n当 `phi` 长度不为 1 时抛出 `ValueError`。"),
    OVIK_PARAMETER_SETTERS(CfdlClass),
    OVIK_PICKLE_METHODS(CfdlClass),
    {nullptr, nullptr, 0, nullptr},
};

// Method names are shared with the other classes, but update here returns a single float and
// update_logged supplies the tuple.
PyMethodDef pfdl_methods[] = {
    method_def<update<PfdlClass>>("update", kUpdateDoc),
    method_def<update_logged<PfdlClass>>("update_logged", kUpdateLoggedDoc),
    noargs_def<reset<PfdlClass>>("reset", kResetDoc),
    noargs_def<get_phi<PfdlClass>>("get_phi", kGetPhiDoc),
    method_def<set_phi_hat<PfdlClass>>("set_phi_hat", kSetPhiHatDoc),
    OVIK_PARAMETER_SETTERS(PfdlClass),
    OVIK_PICKLE_METHODS(PfdlClass),
    {nullptr, nullptr, 0, nullptr},
};

// The same set as PFDL plus set_rho_vector, the only method found in just one of the classes.
PyMethodDef ffdl_methods[] = {
    method_def<update<FfdlClass>>("update", kUpdateDoc),
    method_def<update_logged<FfdlClass>>("update_logged", kUpdateLoggedDoc),
    noargs_def<reset<FfdlClass>>("reset", kResetDoc),
    noargs_def<get_phi<FfdlClass>>("get_phi", kGetPhiDoc),
    method_def<set_phi_hat<FfdlClass>>("set_phi_hat", kSetPhiHatDoc),
    OVIK_PARAMETER_SETTERS(FfdlClass),
    method_def<set_rho_vector>("set_rho_vector", "set_rho_vector($self, rho)\n--\n\n设置 FFDL 控制律的逐分量步长加权向量。"),
    OVIK_PICKLE_METHODS(FfdlClass),
    {nullptr, nullptr, 0, nullptr},
};

#undef OVIK_PARAMETER_SETTERS
#undef OVIK_PICKLE_METHODS

// Builds one Python type from the class description. The slot array may be a local, but the method
// table must have static storage, because CPython's method objects keep pointing at its entries.
template <class Class>
PyTypeObject* make_type(const char* qualified_name, const char* doc, PyMethodDef* methods) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&construct_slot<Class>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_object<typename Class::Core>)},
        {Py_tp_repr, reinterpret_cast<void*>(&unary<repr<Class>>)},
        {Py_tp_methods, methods},
        {Py_tp_doc, const_cast<char*>(doc)},
        {0, nullptr},
    };
    // The instance size covers the Python object header together with the controller held inside
    // it, so it has to follow the class's payload type.
    return create_type(qualified_name, Class::name, static_cast<int>(sizeof(Object<typename Class::Payload>)), slots);
}

}  // namespace

// Lies outside the unnamed namespace because the shared header declares it for other sources. Core
// creation can still refuse a configuration, and its error is converted before any Python object
// is made.
template <class Class>
PyObject* new_object(PyTypeObject* type, const siso::Config& config) {
    auto core = Class::Core::create(config);
    if (!core) return error_to_py(core.error());
    return make_object(type, std::move(*core));
}
// The definition is visible only in this source, so the header's other users depend on these three
// instances when linking.
template PyObject* new_object<CfdlClass>(PyTypeObject*, const siso::Config&);
template PyObject* new_object<PfdlClass>(PyTypeObject*, const siso::Config&);
template PyObject* new_object<FfdlClass>(PyTypeObject*, const siso::Config&);

// Creates the type on the first call and returns the same pointer afterwards, so all instances
// share one type object. If creation yields nullptr nothing is cached, and the next call tries
// again. The dotted name also matters for pickling, which finds the class again through its module
// and name.
PyTypeObject* cfdl_type() {
    static PyTypeObject* type = nullptr;
    if (type != nullptr) return type;
    type = make_type<CfdlClass>(
        "ovik._ovik_core.CFDLController",
        "CFDLController(eta=1.0, mu=1.0, rho=0.1, lambda_=0.02, eps=1e-5, l_y=0, l_u=1, initial_phi=0.5, u0=0.0, "
        "u_min=None, u_max=None)\n--\n\n对应 Python 侧的 `CFDLController`。\n\n包装 [`CfdlController`]，要求 `l_y == 0` "
        "且 `l_u == 1`。",
        cfdl_methods);
    return type;
}

// Follows the same create-once pattern. The defaults in the docstring are typed by hand: l_y=0 and
// l_u=2 must agree with the constants in PfdlClass.
PyTypeObject* pfdl_type() {
    static PyTypeObject* type = nullptr;
    if (type != nullptr) return type;
    type = make_type<PfdlClass>(
        "ovik._ovik_core.PFDLController",
        "PFDLController(eta=1.0, mu=1.0, rho=0.1, lambda_=0.02, eps=1e-5, l_y=0, l_u=2, initial_phi=0.5, u0=0.0, "
        "u_min=None, u_max=None)\n--\n\n对应 Python 侧的 `PFDLController`。\n\n包装 [`PfdlController`]，要求 `l_y == 0` "
        "且 `l_u >= 1`。",
        pfdl_methods);
    return type;
}

// The docstring's l_y=1 and l_u=2 repeat the constants in FfdlClass and must be kept equal to
// them.
PyTypeObject* ffdl_type() {
    static PyTypeObject* type = nullptr;
    if (type != nullptr) return type;
    type = make_type<FfdlClass>(
        "ovik._ovik_core.FFDLController",
        "FFDLController(eta=1.0, mu=1.0, rho=0.1, lambda_=0.02, eps=1e-5, l_y=1, l_u=2, initial_phi=0.5, u0=0.0, "
        "u_min=None, u_max=None)\n--\n\n对应 Python 侧的 `FFDLController`。\n\n包装 [`FfdlController`]，要求 `l_u >= 1`。",
        ffdl_methods);
    return type;
}

}  // namespace ovik::py
