// Pickling of the single-loop classes: the constructor arguments and the state dictionary.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "bindings/core_outcomes.hpp"
#include "bindings/frame/access.hpp"
#include "bindings/frame/conversions.hpp"
#include "bindings/frame/errors.hpp"
#include "bindings/frame/objects.hpp"
#include "bindings/frame/results.hpp"
#include "bindings/siso_classes.hpp"

namespace ovik::py {
namespace {

// ---------------------------------------------------------------- writing

// Sets `key` to `value` (a new reference, stolen); false when either failed.
bool put(PyObject* dict, std::string_view key, PyObject* value) {
    PyObject* name = value ? PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())) : nullptr;
    const int status = name ? PyDict_SetItem(dict, name, value) : -1;
    Py_XDECREF(name);
    Py_XDECREF(value);
    return status == 0;
}

bool put_config(PyObject* dict, const siso::Config& c) {
    return for_each_field<siso::kConfigFields>([&](auto index) {
        constexpr std::size_t i = decltype(index)::value;
        return put(dict, siso::kConfigFields[i].saved_key, to_python(c.*field_member<siso::kConfigFields, i>));
    });
}

// The histories and the estimate: what the steps since construction have changed.
// The reset value (phi_init) is not part of the format: a restored controller resets to the
// estimate it was saved with.
bool put_step_state(PyObject* dict, const siso::CfdlController& c) {
    const siso::CfdlSnapshot s = c.state();
    return put(dict, "y_prev", to_python(s.y_prev)) && put(dict, "u_prev", to_python(s.u_prev)) &&
           put(dict, "u_prev2", to_python(s.u_prev2)) && put(dict, "phi_hat", to_python(s.phi_hat));
}

bool put_step_state(PyObject* dict, const siso::PfdlController& c) {
    const siso::PfdlSnapshot s = c.state();
    return put(dict, "y_prev", to_python(s.y_prev)) && put(dict, "u_hist", float_list(s.u_hist)) &&
           put(dict, "phi_hat", float_list(s.phi_hat));
}

bool put_step_state(PyObject* dict, const siso::FfdlController& c) {
    const siso::FfdlSnapshot s = c.state();
    return put(dict, "y_hist", float_list(s.y_hist)) && put(dict, "u_hist", float_list(s.u_hist)) &&
           put(dict, "phi_hat", float_list(s.phi_hat)) &&
           put(dict, "rho_vector", s.rho_vector ? float_list(*s.rho_vector) : Py_NewRef(Py_None));
}

// ---------------------------------------------------------------- reading

// Looks `key` up and converts its value as T. A missing key raises KeyError naming it; a
// conversion failure keeps its own exception, without a note. Looking up may run Python code (a
// key's comparison), so the value is held while it is converted.
template <class T>
bool read_item(PyObject* dict, std::string_view key, T& out) {
    PyObject* name = PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size()));
    if (name == nullptr) return false;
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, name);
        Py_DECREF(name);
        return false;
    }
    Py_INCREF(value);
    Py_DECREF(name);
    const bool ok = from_python(value, out);
    Py_DECREF(value);
    return ok;
}

// A stored history must have the length the restored orders need: only the controller writes
// it, so another length can only come from a dictionary made by hand. The estimate and the
// step-factor vector are not checked: the setters accept any length, and a saved controller
// must load again exactly as it was.
bool check_length(const char* key, std::size_t actual, std::uint64_t expected) {
    if (actual == expected) return true;
    value_error("状态字段 \"" + std::string(key) + "\" 长度应为 " + std::to_string(expected) + "，实际为 " +
                std::to_string(actual));
    return false;
}

bool config_from_dict(PyObject* state, siso::Config& c) {
    return for_each_field<siso::kConfigFields>([&](auto index) {
        constexpr std::size_t i = decltype(index)::value;
        return read_item(state, siso::kConfigFields[i].saved_key, c.*field_member<siso::kConfigFields, i>);
    });
}

// The saved state of each form, its histories checked against the restored orders here for the
// binding's own message.
bool read_state(PyObject* state, const siso::Config&, siso::CfdlSnapshot& s) {
    return read_item(state, "y_prev", s.y_prev) && read_item(state, "u_prev", s.u_prev) && read_item(state, "u_prev2", s.u_prev2) &&
           read_item(state, "phi_hat", s.phi_hat);
}

bool read_state(PyObject* state, const siso::Config& config, siso::PfdlSnapshot& s) {
    return read_item(state, "y_prev", s.y_prev) && read_item(state, "u_hist", s.u_hist) && read_item(state, "phi_hat", s.phi_hat) &&
           check_length("u_hist", s.u_hist.size(), config.l_u + 1);
}

bool read_state(PyObject* state, const siso::Config& config, siso::FfdlSnapshot& s) {
    return read_item(state, "y_hist", s.y_hist) && read_item(state, "u_hist", s.u_hist) && read_item(state, "phi_hat", s.phi_hat) &&
           read_item(state, "rho_vector", s.rho_vector) && check_length("y_hist", s.y_hist.size(), config.l_y + 1) &&
           check_length("u_hist", s.u_hist.size(), config.l_u + 1);
}

// The restored controller, or the exception raised.
template <class Core>
bool take(std::expected<Core, Error>&& restored, std::optional<Core>& out) {
    if (!restored) {
        raise_core_error(restored.error());
        return false;
    }
    out.emplace(std::move(*restored));
    return true;
}

// Builds the restored controller from the dictionary without touching the object. The format
// stores no reset value: the restored estimate is also the value a reset returns to. The compact
// form takes its state as it is.
bool restore(PyObject* state, Form, const siso::Config& config, std::optional<siso::CfdlController>& out) {
    siso::CfdlSnapshot saved;
    if (!read_state(state, config, saved)) return false;
    saved.phi_init = saved.phi_hat;
    return take(siso::CfdlController::from_saved(config, saved), out);
}

// The vector forms refuse their orders first, as a fresh controller would, and allocate only
// once the stored histories fit the orders: a crafted order cannot ask for more memory than
// the lists the caller passed.
template <class Core>
bool restore(PyObject* state, Form form, const siso::Config& config, std::optional<Core>& out) {
    if (auto orders = siso::check_orders(form, config); !orders) {
        raise_core_error(orders.error());
        return false;
    }
    decltype(std::declval<const Core&>().state()) saved;
    if (!read_state(state, config, saved)) return false;
    saved.phi_init = saved.phi_hat;
    return take(Core::from_saved_unchecked(config, saved), out);
}

}  // namespace

PyObject* config_tuple(const siso::Config& c) {
    return [&c]<std::size_t... I>(std::index_sequence<I...>) {
        return steal_tuple({to_python(c.*field_member<siso::kConfigFields, I>)...});
    }(std::make_index_sequence<std::size(siso::kConfigFields)>{});
}

template <class Class>
PyObject* getnewargs(const typename Class::Core& core) {
    return config_tuple(core.config());
}

template <class Class>
PyObject* getstate(const typename Class::Core& core) {
    PyObject* dict = PyDict_New();
    if (dict == nullptr) return nullptr;
    if (!put_config(dict, core.config()) || !put_step_state(dict, core)) Py_CLEAR(dict);
    return dict;
}

template <class Class>
PyObject* setstate(PyObject* self, const Arguments<kSetState>& args) {
    ExclusiveAccess access(access_of<Class>(self));
    if (!access || !check_dict(args.only())) return nullptr;
    PyObject* state = args.only().value;
    siso::Config config = siso::default_config(Class::form);
    std::optional<typename Class::Core> restored;
    if (!config_from_dict(state, config) || !restore(state, Class::form, config, restored)) return nullptr;
    core_of<Class>(self) = std::move(*restored);
    Py_RETURN_NONE;
}

template PyObject* getnewargs<CfdlClass>(const CfdlClass::Core&);
template PyObject* getnewargs<PfdlClass>(const PfdlClass::Core&);
template PyObject* getnewargs<FfdlClass>(const FfdlClass::Core&);
template PyObject* getstate<CfdlClass>(const CfdlClass::Core&);
template PyObject* getstate<PfdlClass>(const PfdlClass::Core&);
template PyObject* getstate<FfdlClass>(const FfdlClass::Core&);
template PyObject* setstate<CfdlClass>(PyObject*, const Arguments<kSetState>&);
template PyObject* setstate<PfdlClass>(PyObject*, const Arguments<kSetState>&);
template PyObject* setstate<FfdlClass>(PyObject*, const Arguments<kSetState>&);

}  // namespace ovik::py
