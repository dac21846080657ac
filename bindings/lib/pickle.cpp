// Pickling of the single-loop classes: the constructor arguments and the state dictionary.
#include <string>

#include "bindings/errors.hpp"
#include "bindings/lib/siso.hpp"

namespace ovik::py {
namespace {

// ---------------------------------------------------------------- writing

PyObject* unsigned_value(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }

// Sets `key` to `value` (a new reference, stolen); false when either failed.
bool put(PyObject* dict, const char* key, PyObject* value) {
    // A nullptr value means that creating it failed, so callers can nest the creating call
    // directly in the argument and test only the result of put.
    if (value == nullptr) return false;
    const int status = PyDict_SetItemString(dict, key, value);
    // PyDict_SetItemString takes its own reference, so the one owned here is dropped whether or
    // not the insertion worked.
    Py_DECREF(value);
    return status == 0;
}

// Writes the eleven configuration fields. The && chain stops at the first failure, before later
// values are created. The keys are the saved format and must match those in config_from_dict; note
// "lambda" here, while the constructor's parameter is spelled "lambda_".
bool put_config(PyObject* dict, const siso::Config& c) {
    return put(dict, "eta", PyFloat_FromDouble(c.eta)) && put(dict, "mu", PyFloat_FromDouble(c.mu)) &&
           put(dict, "rho", PyFloat_FromDouble(c.rho)) && put(dict, "lambda", PyFloat_FromDouble(c.lambda)) &&
           put(dict, "eps", PyFloat_FromDouble(c.eps)) && put(dict, "l_y", unsigned_value(c.l_y)) &&
           put(dict, "l_u", unsigned_value(c.l_u)) && put(dict, "initial_phi", PyFloat_FromDouble(c.initial_phi)) &&
           put(dict, "u0", PyFloat_FromDouble(c.u0)) && put(dict, "u_min", optional_float(c.u_min)) &&
           put(dict, "u_max", optional_float(c.u_max));
}

// The put_dynamic overloads are picked by the controller's type, and each writes exactly the keys
// that the restore overload for the same type reads. This form keeps its state as four single
// numbers.
bool put_dynamic(PyObject* dict, const siso::CfdlController& c) {
    return put(dict, "y_prev", PyFloat_FromDouble(c.y_prev())) &&
           put(dict, "u_prev", PyFloat_FromDouble(c.u_prev())) &&
           put(dict, "u_prev2", PyFloat_FromDouble(c.u_prev2())) &&
           put(dict, "phi_hat", PyFloat_FromDouble(c.phi_hat()));
}

bool put_dynamic(PyObject* dict, const siso::PfdlController& c) {
    // One snapshot supplies all three entries, so the histories and the estimate are taken
    // together.
    const siso::PfdlSnapshot s = c.state();
    return put(dict, "y_prev", PyFloat_FromDouble(s.y_prev)) && put(dict, "u_hist", float_list(s.u_hist)) &&
           put(dict, "phi_hat", float_list(s.phi_hat));
}

// Adds an output history to what the PFDL overload saves, plus the optional per-component weights.
// Missing weights are stored as None instead of leaving the key out, because the reader treats an
// absent key as an error.
bool put_dynamic(PyObject* dict, const siso::FfdlController& c) {
    const siso::FfdlSnapshot s = c.state();
    return put(dict, "y_hist", float_list(s.y_hist)) && put(dict, "u_hist", float_list(s.u_hist)) &&
           put(dict, "phi_hat", float_list(s.phi_hat)) &&
           put(dict, "rho_vector", s.rho_vector ? float_list(*s.rho_vector) : Py_NewRef(Py_None));
}

// ---------------------------------------------------------------- reading

// Looks `key` up and converts its value with `convert`. A missing key raises KeyError naming
// it; a conversion failure keeps its own exception, without a note. Looking up may run Python
// code (a key's comparison), so the value is held while it is converted.
template <class T, bool (*Convert)(PyObject*, T&)>
bool read(PyObject* dict, const char* key, T& out) {
    PyObject* name = PyUnicode_FromString(key);
    if (name == nullptr) return false;
    // This lookup returns a borrowed reference and, unlike PyDict_GetItem, keeps an exception
    // raised while comparing keys, which is what lets the next branch tell a missing key from a
    // failed lookup.
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (value == nullptr) {
        // With an exception already pending the lookup itself failed, and that exception is passed
        // on instead of being replaced by KeyError.
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, name);
        Py_DECREF(name);
        return false;
    }
    Py_INCREF(value);
    Py_DECREF(name);
    const bool ok = Convert(value, out);
    Py_DECREF(value);
    return ok;
}

bool read_float(PyObject* d, const char* k, double& v) { return read<double, as_float>(d, k, v); }
bool read_unsigned(PyObject* d, const char* k, std::uint64_t& v) { return read<std::uint64_t, as_unsigned>(d, k, v); }
bool read_optional(PyObject* d, const char* k, std::optional<double>& v) {
    return read<std::optional<double>, as_optional_float>(d, k, v);
}
bool read_vector(PyObject* d, const char* k, std::vector<double>& v) {
    return read<std::vector<double>, as_float_sequence>(d, k, v);
}

// Matches the converter shape that read expects, adding None as "no vector". The sequence is
// converted into a local first, so a failed conversion leaves the output as it was.
bool as_optional_sequence(PyObject* obj, std::optional<std::vector<double>>& out) {
    if (obj == Py_None) {
        out.reset();
        return true;
    }
    std::vector<double> values;
    if (!as_float_sequence(obj, values)) return false;
    out = std::move(values);
    return true;
}

// A stored list must have the length the restored orders need, or the next step could not run.
bool check_length(const char* key, std::size_t actual, std::uint64_t expected) {
    if (actual == expected) return true;
    value_error("状态字段 \"" + std::string(key) + "\" 长度应为 " + std::to_string(expected) + "，实际为 " +
                std::to_string(actual));
    return false;
}

// Mirrors put_config key by key. It only converts and does not judge the values, and a failure
// part way leaves the record partly filled, so the caller must drop it when this returns false.
bool config_from_dict(PyObject* state, siso::Config& c) {
    return read_float(state, "eta", c.eta) && read_float(state, "mu", c.mu) && read_float(state, "rho", c.rho) &&
           read_float(state, "lambda", c.lambda) && read_float(state, "eps", c.eps) &&
           read_unsigned(state, "l_y", c.l_y) && read_unsigned(state, "l_u", c.l_u) &&
           read_float(state, "initial_phi", c.initial_phi) && read_float(state, "u0", c.u0) &&
           read_optional(state, "u_min", c.u_min) && read_optional(state, "u_max", c.u_max);
}

// Builds the restored controller from the dictionary without touching the object.
bool restore(PyObject* state, const siso::Config& config, std::optional<siso::CfdlController>& out) {
    double y_prev, u_prev, u_prev2, phi_hat;
    // All four numbers must be read before the controller is built; any failure returns with the
    // output still empty.
    if (!read_float(state, "y_prev", y_prev) || !read_float(state, "u_prev", u_prev) ||
        !read_float(state, "u_prev2", u_prev2) || !read_float(state, "phi_hat", phi_hat))
        return false;
    // This form's from_saved takes the saved numbers together with the configuration and yields
    // the controller directly, so there is no error branch and no separate state step as in the
    // other two overloads.
    out.emplace(siso::CfdlController::from_saved(config, {y_prev, u_prev, u_prev2, phi_hat}));
    return true;
}

bool restore(PyObject* state, const siso::Config& config, std::optional<siso::PfdlController>& out) {
    // A configuration that from_saved refuses is reported before the state fields are looked at,
    // so its error wins over a missing or badly sized list.
    auto fresh = siso::PfdlController::from_saved(config);
    if (!fresh) {
        error_to_py(fresh.error());
        return false;
    }
    siso::PfdlSnapshot s;
    // The lists are read first and measured afterwards, in one chain that stops at the first
    // problem. With l_u = 2, u_hist must hold 3 values and phi_hat 2.
    if (!read_float(state, "y_prev", s.y_prev) || !read_vector(state, "u_hist", s.u_hist) ||
        !read_vector(state, "phi_hat", s.phi_hat) || !check_length("u_hist", s.u_hist.size(), config.l_u + 1) ||
        !check_length("phi_hat", s.phi_hat.size(), config.l_u))
        return false;
    fresh->set_state_unchecked(s);  // the lengths were checked above
    out.emplace(std::move(*fresh));
    return true;
}

bool restore(PyObject* state, const siso::Config& config, std::optional<siso::FfdlController>& out) {
    auto fresh = siso::FfdlController::from_saved(config);
    if (!fresh) {
        error_to_py(fresh.error());
        return false;
    }
    siso::FfdlSnapshot s;
    // The estimate has one component per output order and one per input order. With l_y = 1 and
    // l_u = 2, phi_hat must hold 3 values, y_hist 2 and u_hist 3; rho_vector must also hold 3, but
    // only when it is not None.
    const std::uint64_t estimate_length = config.l_y + config.l_u;
    if (!read_vector(state, "y_hist", s.y_hist) || !read_vector(state, "u_hist", s.u_hist) ||
        !read_vector(state, "phi_hat", s.phi_hat) ||
        !read<std::optional<std::vector<double>>, as_optional_sequence>(state, "rho_vector", s.rho_vector) ||
        !check_length("y_hist", s.y_hist.size(), config.l_y + 1) ||
        !check_length("u_hist", s.u_hist.size(), config.l_u + 1) ||
        !check_length("phi_hat", s.phi_hat.size(), estimate_length) ||
        (s.rho_vector && !check_length("rho_vector", s.rho_vector->size(), estimate_length)))
        return false;
    fresh->set_state_unchecked(s);  // the lengths were checked above
    out.emplace(std::move(*fresh));
    return true;
}

constexpr Param kStateParam[] = {{"state"}};

}  // namespace

// The order must stay that of the constructor's parameter list, because unpickling passes this
// tuple to __new__ by position. Swapping two floats here would go unnoticed by the types.
PyObject* config_tuple(const siso::Config& c) {
    return steal_tuple({PyFloat_FromDouble(c.eta), PyFloat_FromDouble(c.mu), PyFloat_FromDouble(c.rho),
                        PyFloat_FromDouble(c.lambda), PyFloat_FromDouble(c.eps), unsigned_value(c.l_y),
                        unsigned_value(c.l_u), PyFloat_FromDouble(c.initial_phi), PyFloat_FromDouble(c.u0),
                        optional_float(c.u_min), optional_float(c.u_max)});
}

// First half of unpickling: pickle calls __new__ with this tuple, which runs the constructor's
// validation, and then hands the dictionary from getstate to setstate on the new object.
template <class Class>
PyObject* getnewargs(PyObject* self) {
    SharedAccess access(access_of<Class>(self));
    if (!access) return nullptr;
    return config_tuple(core_of<Class>(self).config());
}

// Saves the configuration and the running state in one dictionary. Access is held until it is
// filled, so both parts describe the same moment.
template <class Class>
PyObject* getstate(PyObject* self) {
    SharedAccess access(access_of<Class>(self));
    if (!access) return nullptr;
    const auto& core = core_of<Class>(self);
    PyObject* dict = PyDict_New();
    if (dict == nullptr) return nullptr;
    // Clearing also sets the pointer to nullptr, so the return below reports the failure and no
    // half-filled dictionary escapes.
    if (!put_config(dict, core.config()) || !put_dynamic(dict, core)) Py_CLEAR(dict);
    return dict;
}

// Replaces the object's controller with one rebuilt from the dictionary. Everything that can fail
// is done on local values, so an unsuccessful call leaves the existing controller untouched.
template <class Class>
PyObject* setstate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[1];
    if (!bind({Class::name, "__setstate__", kStateParam}, args, nargs, kwnames, a)) return nullptr;
    ExclusiveAccess access(access_of<Class>(self));
    if (!access || !arg_dict(a[0], "state")) return nullptr;
    siso::Config config;
    std::optional<typename Class::Core> restored;
    // The configuration has to come first, since restore derives the expected list lengths from
    // its orders.
    if (!config_from_dict(a[0], config) || !restore(a[0], config, restored)) return nullptr;
    // The only write to the object, reached once the replacement is complete.
    core_of<Class>(self) = std::move(*restored);
    Py_RETURN_NONE;
}

// The templates are defined in this source but only declared in the header, so each class needs
// its instances spelled out here. A further controller class would fail to link without its own
// three lines.
template PyObject* getnewargs<CfdlClass>(PyObject*);
template PyObject* getnewargs<PfdlClass>(PyObject*);
template PyObject* getnewargs<FfdlClass>(PyObject*);
template PyObject* getstate<CfdlClass>(PyObject*);
template PyObject* getstate<PfdlClass>(PyObject*);
template PyObject* getstate<FfdlClass>(PyObject*);
template PyObject* setstate<CfdlClass>(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
template PyObject* setstate<PfdlClass>(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
template PyObject* setstate<FfdlClass>(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

}  // namespace ovik::py
