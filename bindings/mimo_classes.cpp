// MimoCfdlController, MimoPfdlController and MimoFfdlController. Every length and shape the
// core takes on trust is checked here first, so a failed call never reaches the core.
#include <array>
#include <expected>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "bindings/controller_methods.hpp"
#include "bindings/core_outcomes.hpp"
#include "bindings/frame/access.hpp"
#include "bindings/frame/conversions.hpp"
#include "bindings/frame/entry.hpp"
#include "bindings/frame/errors.hpp"
#include "bindings/frame/objects.hpp"
#include "bindings/frame/results.hpp"
#include "bindings/parameter_table.hpp"
#include "bindings/registry.hpp"
#include "ovik/form.hpp"
#include "ovik/mimo.hpp"

namespace ovik::py {
namespace {

using mimo::Matrix;
using Rows = std::vector<std::vector<double>>;
using Layers = std::vector<Rows>;

// The core controller and the buffers its inputs are converted into, reused by every step.
template <class Core>
struct BufferedController {
    // Moved in once the core has accepted the configuration; methods then work on this instance in
    // place.
    Core core;
    // Kept between calls so that a step with the same dim can reuse the allocation; its contents
    // mean nothing outside update.
    std::vector<double> y;
    std::vector<double> yd;
};

// Pairs a core with its buffered payload, so the templates below can take both Class::Core and
// Class::Payload from a single Class argument.
template <class Core>
using MimoClass = ClassBinding<Core, BufferedController<Core>>;

// Declares the Python constructor at compile time from the core's own field table, so the
// parameters are not listed a second time here. `form` has to stay above `constructor`, whose
// initialiser reads it.
struct MimoCfdlClass : MimoClass<mimo::CfdlController> {
    static constexpr Form form = Form::Cfdl;
    static constexpr auto constructor =
        constructor_declaration("MimoCfdlController", constructor_parameters<mimo::kConfigFields>(form),
                                "Python 侧 `MimoCfdlController` 绑定。");
};
struct MimoPfdlClass : MimoClass<mimo::PfdlController> {
    static constexpr Form form = Form::Pfdl;
    static constexpr auto constructor =
        constructor_declaration("MimoPfdlController", constructor_parameters<mimo::kConfigFields>(form),
                                "Python 侧 `MimoPfdlController` 绑定。");
};
// construct passes the same `form` to default_config, so the declared parameters and the defaults
// filled in are both chosen for FFDL.
struct MimoFfdlClass : MimoClass<mimo::FfdlController> {
    static constexpr Form form = Form::Ffdl;
    static constexpr auto constructor =
        constructor_declaration("MimoFfdlController", constructor_parameters<mimo::kConfigFields>(form),
                                "Python 侧 `MimoFfdlController` 绑定。");
};

// Refers to the payload inside the Python object; update needs this rather than core_of because it
// also writes the buffers.
template <class Class>
typename Class::Payload& buffered_of(PyObject* self) {
    return object_of<typename Class::Payload>(self).value;
}

// ---------------------------------------------------------------- shapes

// True when `values` has `dim` entries; the ValueError naming `name` otherwise.
bool check_length(const std::vector<double>& values, std::size_t dim, const char* name) {
    // With dim 3, a list of two values sets an error naming 2 and 3, and the caller returns
    // nullptr.
    if (values.size() == dim) return true;
    value_error(std::string(name) + " 长度 " + std::to_string(values.size()) + " ≠ dim " + std::to_string(dim));
    return false;
}

// Validates the complete shape first and fills `out` afterwards, so on failure `out` is untouched.
// With dim 2, {{1, 2}, {3, 4}} gives out(1, 0) = 3, while {{1, 2}} stops at the row count.
bool rows_to_matrix(const Rows& rows, std::size_t dim, const std::string& name, Matrix& out) {
    if (rows.size() != dim) {
        value_error(name + " 行数 " + std::to_string(rows.size()) + " ≠ dim " + std::to_string(dim));
        return false;
    }
    for (const auto& row : rows) {
        if (row.size() != dim) {
            value_error(name + " 列数 " + std::to_string(row.size()) + " ≠ dim " + std::to_string(dim));
            return false;
        }
    }
    // Replaces the empty matrix from set_phi_hat with one of full size, so every (i, j) written
    // below exists.
    out = Matrix(dim, dim);
    for (std::size_t i = 0; i < dim; ++i) {
        for (std::size_t j = 0; j < dim; ++j) out(i, j) = rows[i][j];
    }
    return true;
}

// The outer call makes one inner list per row, and the inner call one float per column. `m` is
// captured by reference, so the lambdas must not outlive this call; `i` is copied into the inner
// one.
PyObject* matrix_list(const Matrix& m) {
    return new_list(m.rows(), [&m](std::size_t i) {
        return new_list(m.cols(), [&m, i](std::size_t j) { return PyFloat_FromDouble(m(i, j)); });
    });
}

// The estimate layers in the order get_phi and set_phi_hat use: the output layers first.
std::vector<Matrix> estimate_layers(const mimo::CfdlController& c) { return {c.phi()}; }
// Returned by value, so the caller's vector stays valid apart from the controller.
std::vector<Matrix> estimate_layers(const mimo::PfdlController& c) { return c.phi(); }
// Appends phi after psi, the order set_estimate_layers cuts apart again. With l_y = 1 and l_u = 2
// the result holds psi[0], phi[0], phi[1]. Only the local vectors are moved from.
std::vector<Matrix> estimate_layers(const mimo::FfdlController& c) {
    std::vector<Matrix> layers = c.psi();
    std::vector<Matrix> input_layers = c.phi();
    layers.insert(layers.end(), std::make_move_iterator(input_layers.begin()), std::make_move_iterator(input_layers.end()));
    return layers;
}

// The shapes were checked before with the binding's own messages; the core checks them again.
std::expected<void, Error> set_estimate_layers(mimo::CfdlController& c, std::vector<Matrix>& m) {
    // Relies on layer_count_error having let through exactly one layer.
    return c.set_phi(m[0]);
}
std::expected<void, Error> set_estimate_layers(mimo::PfdlController& c, std::vector<Matrix>& m) {
    return c.set_phi(m);
}
// The first l_y matrices become psi and the rest phi, so three matrices with l_y = 1 split into
// one and two. `m` is left with moved-from matrices. It must hold l_y + l_u entries on entry, or
// the split could fall past its end.
std::expected<void, Error> set_estimate_layers(mimo::FfdlController& c, std::vector<Matrix>& m) {
    const auto split = m.begin() + static_cast<std::ptrdiff_t>(c.l_y());
    auto output_layers = c.set_psi(std::vector<Matrix>(std::make_move_iterator(m.begin()), std::make_move_iterator(split)));
    // When psi is refused, its error is returned and phi is not attempted.
    if (!output_layers) return output_layers;
    return c.set_phi(std::vector<Matrix>(std::make_move_iterator(split), std::make_move_iterator(m.end())));
}

// The layer-count message of each form; empty when `given` layers suit the controller.
std::string layer_count_error(const mimo::CfdlController&, std::size_t given) {
    // Zero layers are refused as well, which is what makes m[0] valid later.
    return given == 1 ? std::string() : "CFDL 的 phi 层数应为 1，实际为 " + std::to_string(given);
}
std::string layer_count_error(const mimo::PfdlController& c, std::size_t given) {
    return given == c.l_u() ? std::string()
                            : "PFDL 的 phi 层数应为 " + std::to_string(c.l_u()) + "，实际为 " + std::to_string(given);
}
// Compares with the sum of both orders: for l_y = 1 and l_u = 2, three layers pass and two produce
// a message naming 3 and 2.
std::string layer_count_error(const mimo::FfdlController& c, std::size_t given) {
    const std::size_t expected = c.l_y() + c.l_u();
    return given == expected ? std::string()
                             : "FFDL 的 phi 层数应为 " + std::to_string(expected) + "，实际为 " + std::to_string(given);
}

// ---------------------------------------------------------------- constructor

template <class Class>
PyObject* construct(PyTypeObject* type, const Arguments<Class::constructor>& args) {
    // dim is required, so the record's default for it is always replaced.
    mimo::Config c = mimo::default_config(0, Class::form);
    // Writes the caller's arguments over the form's defaults. On failure the partly filled config
    // is dropped and no core is created.
    if (!convert_fields<mimo::kConfigFields>(args, c)) return nullptr;
    auto core = Class::Core::create(c);
    if (!core) return raise_core_error(core.error());
    // The core is moved into a payload with two empty buffers, which the first update sizes.
    return make_object(type, typename Class::Payload{std::move(*core), {}, {}});
}

// ---------------------------------------------------------------- methods

constexpr auto kUpdate = method("update", {{"y"}, {"yd"}});

// Steps the controller once. Both arguments are converted and measured before advance, so a
// rejected call does not change the controller's state.
template <class Class>
PyObject* update(PyObject* self, const Arguments<kUpdate>& args) {
    // Held until return, because the conversion buffers and the core are shared by all calls on
    // this object.
    ExclusiveAccess access(access_of<Class>(self));
    auto& buffered = buffered_of<Class>(self);
    const std::size_t dim = buffered.core.dim();
    // The order matters: access is tested before the buffers are written, and lengths are checked
    // only after both conversions, since the buffers hold the previous step's values until then.
    if (!access || !convert(args["y"], buffered.y) || !convert(args["yd"], buffered.yd) ||
        !check_length(buffered.y, dim, "y") || !check_length(buffered.yd, dim, "yd"))
        return nullptr;
    return float_list(buffered.core.advance(buffered.y, buffered.yd));
}

constexpr auto kReset = noargs_method("reset");

constexpr auto kGetPhi = noargs_method("get_phi");

// Copies the estimate and then builds the nested lists from that copy. It takes the core rather
// than a Python object, and the method table wraps it in read_core to make it callable.
template <class Core>
PyObject* layers_list(const Core& core) {
    const std::vector<Matrix> layers = estimate_layers(core);
    return new_list(layers.size(), [&layers](std::size_t i) { return matrix_list(layers[i]); });
}

constexpr auto kSetPhiHat = method("set_phi_hat", {{"phi"}});

// Replaces the estimate in stages: convert, count the layers, check each shape, then hand
// everything to the core. Returning early from any of the first three leaves the old estimate in
// place.
template <class Class>
PyObject* set_phi_hat(PyObject* self, const Arguments<kSetPhiHat>& args) {
    ExclusiveAccess access(access_of<Class>(self));
    Layers layers;
    if (!access || !convert(args.only(), layers)) return nullptr;
    auto& core = core_of<Class>(self);
    if (const std::string error = layer_count_error(core, layers.size()); !error.empty()) return value_error(error);
    std::vector<Matrix> matrices(layers.size());
    // Only CFDL drops the index from error names; a bad second layer of another form is reported
    // as `phi[1]`.
    const bool compact = std::is_same_v<Class, MimoCfdlClass>;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const std::string name = compact ? std::string("phi") : "phi[" + std::to_string(i) + "]";
        if (!rows_to_matrix(layers[i], core.dim(), name, matrices[i])) return nullptr;
    }
    // The core's own checks can still fail here, and its error becomes the Python exception.
    if (auto set = set_estimate_layers(core, matrices); !set) return raise_core_error(set.error());
    Py_RETURN_NONE;
}

template <class Core>
PyObject* dim(const Core& core) {
    return PyLong_FromSize_t(core.dim());
}

// Takes Class rather than just the core type because the printed name is stored in the class's
// constructor declaration; dim 2 for PFDL prints MimoPfdlController(dim=2).
template <class Class>
PyObject* repr(const typename Class::Core& core) {
    return PyUnicode_FromFormat("%s(dim=%zu)", Class::constructor.name, core.dim());
}

// ---------------------------------------------------------------- tables

// The three forms share their methods.
template <class Class>
PyMethodDef methods[] = {
    method_def<kUpdate, update<Class>>(),
    method_def<kReset, reset<Class>>(),
    method_def<kGetPhi, read_core<Class, layers_list<typename Class::Core>>>(),
    method_def<kSetPhiHat, set_phi_hat<Class>>(),
    setter<Class, kSetEta, &Class::Core::set_eta>(),
    setter<Class, kSetMu, &Class::Core::set_mu>(),
    setter<Class, kSetRho, &Class::Core::set_rho>(),
    setter<Class, kSetLambda, &Class::Core::set_lambda>(),
    setter<Class, kSetEps, &Class::Core::set_eps>(),
    setter<Class, kSetMUpper, &Class::Core::set_m_upper>(),
    setter<Class, kSetMLower, &Class::Core::set_m_lower>(),
    setter<Class, kSetU0, &Class::Core::set_u0>(),
    setter<Class, kSetInitialPhi, &Class::Core::set_initial_phi>(),
    {nullptr, nullptr, 0, nullptr},
};

// Only a getter is given, so Python code can read dim but not assign it. The null entry marks the
// end for CPython.
template <class Class>
PyGetSetDef properties[] = {
    {"dim", reinterpret_cast<getter>(&getter_entry<read_core<Class, dim<typename Class::Core>>>), nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Takes no arguments, so that created_once can receive it as a template parameter; all that varies
// between the forms comes from Class.
template <class Class>
PyTypeObject* create() {
    return create_class_type<Class, construct<Class>, read_core<Class, repr<Class>>>(methods<Class>, properties<Class>);
}

}  // namespace

// Each form passes a different create instantiation, so the three types are made and kept
// separately.
PyTypeObject* mimo_cfdl_type() { return created_once<create<MimoCfdlClass>>(); }
PyTypeObject* mimo_pfdl_type() { return created_once<create<MimoPfdlClass>>(); }
PyTypeObject* mimo_ffdl_type() { return created_once<create<MimoFfdlClass>>(); }

}  // namespace ovik::py
