// MimoCfdlController, MimoPfdlController and MimoFfdlController. Every length and shape the
// core takes on trust is checked here first, so a failed call never reaches the core.
#include <string>

#include "bindings/errors.hpp"
#include "bindings/frame.hpp"
#include "bindings/registry.hpp"
#include "bindings/setters.hpp"
#include "ovik/mimo.hpp"

namespace ovik::py {
namespace {

using mimo::Matrix;
using mimo::Vector;
using Rows = std::vector<std::vector<double>>;
using Layers = std::vector<Rows>;

// The core controller and the buffers its inputs are converted into, reused by every step.
template <class Core>
struct Box {
    // Held by value, so the controller lives exactly as long as the payload that contains it;
    // construct moves it in.
    Core core;
    // Refilled by update on every call and read in place through an Eigen::Map, so it must not be
    // resized or overwritten until advance has returned.
    std::vector<double> y;
    std::vector<double> yd;
};

// Compile-time description of one form. The templates below take it as Class and read the core
// type, payload type, Python name and default orders from it, so a new form needs another such
// struct plus its layers_of, layer_count_error and install overloads.
struct CfdlClass {
    using Core = mimo::MimoCfdlController;
    using Payload = Box<Core>;
    static Core& core(Payload& box) { return box.core; }
    static constexpr const char* name = "MimoCfdlController";
    static constexpr Form form = Form::Cfdl;
    // Used by construct when the caller omits l_y or l_u. The signature text in mimo_cfdl_type
    // repeats both numbers, so change them together.
    static constexpr std::uint64_t default_l_y = 0;
    static constexpr std::uint64_t default_l_u = 1;
};
struct PfdlClass {
    using Core = mimo::MimoPfdlController;
    using Payload = Box<Core>;
    static Core& core(Payload& box) { return box.core; }
    static constexpr const char* name = "MimoPfdlController";
    static constexpr Form form = Form::Pfdl;
    static constexpr std::uint64_t default_l_y = 0;
    static constexpr std::uint64_t default_l_u = 2;
};
// The only form here whose estimate has two parts, psi with l_y layers and phi with l_u layers.
// With the defaults 1 and 2, set_phi_hat expects 1 + 2 = 3 matrices.
struct FfdlClass {
    using Core = mimo::MimoFfdlController;
    using Payload = Box<Core>;
    static Core& core(Payload& box) { return box.core; }
    static constexpr const char* name = "MimoFfdlController";
    static constexpr Form form = Form::Ffdl;
    static constexpr std::uint64_t default_l_y = 1;
    static constexpr std::uint64_t default_l_u = 2;
};

// Gives a reference to the payload inside the Python object, not a copy, so what update writes
// into y and yd keeps its capacity for the next step. The caller must pass an object whose type
// was made for the same Class.
template <class Class>
typename Class::Payload& box_of(PyObject* self) {
    return object_of<typename Class::Payload>(self).value;
}

// ---------------------------------------------------------------- shapes

bool vec_to_dvector(const std::vector<double>& values, std::size_t dim, const char* name) {
    // With dim 2, two values pass and three give an error that states both numbers. On false the
    // Python error is already set, so the caller just returns nullptr.
    if (values.size() == dim) return true;
    value_error(std::string(name) + " 长度 " + std::to_string(values.size()) + " ≠ dim " + std::to_string(dim));
    return false;
}

// Checks the row count and then every row's length before it writes to `out`, so a ragged input
// cannot make the copy loop read past a row. With dim 2, {{1, 2}, {3}} passes the row count but
// fails on the second row, whose length is 1.
bool nested_to_matrix(const Rows& rows, std::size_t dim, const std::string& name, Matrix& out) {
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
    // The matrices passed in by set_phi_hat are default-constructed and have no cells yet.
    // Resizing leaves the new cells unset, and the loop below then assigns all dim × dim of them.
    out.resize(static_cast<Eigen::Index>(dim), static_cast<Eigen::Index>(dim));
    for (std::size_t i = 0; i < dim; ++i) {
        // Writing through (i, j) keeps the outer index as the row, whatever storage order Matrix
        // uses.
        for (std::size_t j = 0; j < dim; ++j) out(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = rows[i][j];
    }
    return true;
}

// Builds a list of row lists and returns a new reference, or nullptr with the Python error set.
// get_phi calls it once per layer.
PyObject* matrix_list(const Matrix& m) {
    PyObject* rows = PyList_New(m.rows());
    if (rows == nullptr) return nullptr;
    // One buffer serves all rows and is overwritten on each turn, so a row's Python list has to be
    // complete before the next row is copied in.
    std::vector<double> row(static_cast<std::size_t>(m.cols()));
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
        for (Eigen::Index j = 0; j < m.cols(); ++j) row[static_cast<std::size_t>(j)] = m(i, j);
        PyObject* item = float_list(row);
        if (item == nullptr) {
            // Dropping the outer list also releases the rows already stored in it; slots not yet
            // filled are null, which list deallocation accepts.
            Py_DECREF(rows);
            return nullptr;
        }
        // PyList_SetItem takes over the reference to `item`, so it must not be released here as
        // well.
        PyList_SetItem(rows, i, item);
    }
    return rows;
}

// The estimate layers in the order get_phi and set_phi_hat use.
std::vector<const Matrix*> layers_of(const mimo::MimoCfdlController& c) { return {&c.phi()}; }
// Collects pointers instead of copying matrices. They must be used before the controller changes,
// which is why get_phi keeps its access guard until the lists are built.
std::vector<const Matrix*> layers_of(const mimo::MimoPfdlController& c) {
    std::vector<const Matrix*> layers;
    for (const Matrix& m : c.phi()) layers.push_back(&m);
    return layers;
}
// Puts the psi layers before the phi layers, matching the split in install. With l_y = 1 and l_u =
// 2, index 0 is psi[0] and indices 1 and 2 are phi[0] and phi[1]. Changing one order without the
// other would break a get_phi to set_phi_hat round trip.
std::vector<const Matrix*> layers_of(const mimo::MimoFfdlController& c) {
    std::vector<const Matrix*> layers;
    for (const Matrix& m : c.psi()) layers.push_back(&m);
    for (const Matrix& m : c.phi()) layers.push_back(&m);
    return layers;
}

// ---------------------------------------------------------------- constructor

constexpr Param kConstructorParams[] = {
    {"dim"},        {"eta", false},         {"mu", false}, {"rho", false},     {"lambda_", false},
    {"eps", false}, {"l_y", false},         {"l_u", false}, {"initial_phi", false}, {"u0", false},
    {"m_upper", false}, {"m_lower", false},
};

// Turns the Python arguments into a MimoConfig, lets the core accept or refuse it, and only then
// allocates the Python object, so a refused configuration leaves no half-built object behind.
template <class Class>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // One slot for each of the twelve entries of kConstructorParams, in the same order. Inserting
    // or moving a parameter there shifts the a[...] indices used below.
    PyObject* a[12];
    if (!bind({Class::name, "__new__", kConstructorParams}, args, kwargs, a)) return nullptr;
    std::uint64_t dim, l_y, l_u;
    mimo::MimoConfig c{};
    // The || chain stops at the first conversion that fails, so later arguments do not replace its
    // error. It also guarantees that dim, l_y and l_u, which start uninitialised, have been
    // written before they are copied into the config.
    if (!arg_unsigned(a[0], "dim", dim) || !arg_float_or(a[1], "eta", 1.0, c.eta) ||
        !arg_float_or(a[2], "mu", 1.0, c.mu) || !arg_float_or(a[3], "rho", 0.5, c.rho) ||
        !arg_float_or(a[4], "lambda_", 0.02, c.lambda) || !arg_float_or(a[5], "eps", 1e-5, c.eps) ||
        !arg_unsigned_or(a[6], "l_y", Class::default_l_y, l_y) ||
        !arg_unsigned_or(a[7], "l_u", Class::default_l_u, l_u) ||
        !arg_float_or(a[8], "initial_phi", 0.5, c.initial_phi) || !arg_float_or(a[9], "u0", 0.0, c.u0) ||
        !arg_float_or(a[10], "m_upper", 1e6, c.m_upper) || !arg_float_or(a[11], "m_lower", 1e-6, c.m_lower))
        return nullptr;
    c.dim = dim;
    c.l_y = l_y;
    c.l_u = l_u;
    auto core = Class::Core::create(c);
    if (!core) return error_to_py(core.error());
    // The buffers start empty; the first update gives them their size.
    return make_object(type, Box<typename Class::Core>{std::move(*core), {}, {}});
}

// The interpreter calls this through a C slot, where no C++ exception may pass. Since it is
// noexcept, an exception that got out of guarded would end the process.
template <class Class>
PyObject* construct_slot(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded<construct<Class>>(type, args, kwargs);
}

// ---------------------------------------------------------------- methods

constexpr Param kStepParams[] = {{"y"}, {"yd"}};

// Runs one control step: converts y and yd into the payload's buffers, checks their lengths,
// advances the core and returns the resulting input as a list.
template <class Class>
PyObject* update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[2];
    if (!bind({Class::name, "update", kStepParams}, args, nargs, kwnames, a)) return nullptr;
    // Exclusive because the step changes both the buffers and the controller. The guard lasts
    // until the function returns, so it also covers building the result.
    ExclusiveAccess access(access_of<Class>(self));
    auto& box = box_of<Class>(self);
    const std::size_t dim = box.core.dim();
    // The access test comes first so that a refused call does not overwrite buffers another call
    // may be using. A bad yd can leave y already replaced, but the core has not moved, and the
    // next call refills both.
    if (!access || !arg_float_sequence(a[0], "y", box.y) || !arg_float_sequence(a[1], "yd", box.yd) ||
        !vec_to_dvector(box.y, dim, "y") || !vec_to_dvector(box.yd, dim, "yd"))
        return nullptr;
    const auto n = static_cast<Eigen::Index>(dim);
    // The maps copy nothing and take their length from dim rather than from the vectors. The two
    // length checks above are therefore what keeps the core from reading beyond the buffers.
    const Vector& u =
        box.core.advance(Eigen::Map<const Vector>(box.y.data(), n), Eigen::Map<const Vector>(box.yd.data(), n));
    return float_list({u.data(), dim});
}

// Needs exclusive access since it changes the core. The payload's y and yd can stay as they are
// because update refills them before reading.
template <class Class>
PyObject* reset(PyObject* self) {
    ExclusiveAccess access(access_of<Class>(self));
    if (!access) return nullptr;
    core_of<Class>(self).reset();
    Py_RETURN_NONE;
}

// Returns layers, then rows, then columns. The layer level is kept even for the single CFDL
// matrix, so dim 2 gives [[[a, b], [c, d]]], the same nesting set_phi_hat accepts.
template <class Class>
PyObject* get_phi(PyObject* self) {
    SharedAccess access(access_of<Class>(self));
    if (!access) return nullptr;
    const auto layers = layers_of(core_of<Class>(self));
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(layers.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        PyObject* layer = matrix_list(*layers[i]);
        if (layer == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        // The list now owns `layer`; on a later failure, releasing the list releases it too.
        PyList_SetItem(list, static_cast<Py_ssize_t>(i), layer);
    }
    return list;
}

// Converters stack one level at a time: as_float_sequence reads a row, as_rows a matrix, as_layers
// the whole estimate. Lengths are not compared here, so ragged input gets through until
// nested_to_matrix.
bool as_rows(PyObject* obj, Rows& out) { return as_sequence_of<std::vector<double>, as_float_sequence>(obj, out); }
bool as_layers(PyObject* obj, Layers& out) { return as_sequence_of<Rows, as_rows>(obj, out); }

// The layer-count message of each form; nullptr when `given` layers suit the controller.
std::string layer_count_error(const mimo::MimoCfdlController&, std::size_t given) {
    // An empty string means the count fits; set_phi_hat tests for exactly that.
    return given == 1 ? std::string() : "CFDL 的 phi 层数应为 1，实际为 " + std::to_string(given);
}
// The count comes from the controller, not the class default, so an object built with l_u = 3
// wants three layers and reports 3 in the message.
std::string layer_count_error(const mimo::MimoPfdlController& c, std::size_t given) {
    return given == c.l_u() ? std::string()
                            : "PFDL 的 phi 层数应为 " + std::to_string(c.l_u()) + "，实际为 " + std::to_string(given);
}
std::string layer_count_error(const mimo::MimoFfdlController& c, std::size_t given) {
    const std::size_t expected = c.l_y() + c.l_u();
    return given == expected ? std::string()
                             : "FFDL 的 phi 层数应为 " + std::to_string(expected) + "，实际为 " + std::to_string(given);
}

// The shapes were checked above with the binding's own messages; the core checks them again.
std::expected<void, Error> install(mimo::MimoCfdlController& c, std::vector<Matrix>& m) {
    // Index 0 exists because set_phi_hat has already turned away every count other than 1.
    return c.set_phi(std::move(m[0]));
}
std::expected<void, Error> install(mimo::MimoPfdlController& c, std::vector<Matrix>& m) {
    return c.set_phi(std::move(m));
}
// Cuts the flat layer list at l_y: with l_y = 1 and three matrices, m[0] goes to psi and m[1] and
// m[2] go to phi. The earlier count check ensures that the split point lies within the vector. The
// matrices are moved out, so the caller must not read `m` afterwards.
std::expected<void, Error> install(mimo::MimoFfdlController& c, std::vector<Matrix>& m) {
    const auto split = m.begin() + static_cast<std::ptrdiff_t>(c.l_y());
    if (auto psi = c.set_psi(std::vector<Matrix>(std::make_move_iterator(m.begin()), std::make_move_iterator(split)));
        !psi)
        return psi;
    return c.set_phi(std::vector<Matrix>(std::make_move_iterator(split), std::make_move_iterator(m.end())));
}

constexpr Param kPhiParam[] = {{"phi"}};

// Converts and checks the whole nested list before install runs, so a wrong count or shape in any
// layer leaves the current estimate as it was.
template <class Class>
PyObject* set_phi_hat(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[1];
    if (!bind({Class::name, "set_phi_hat", kPhiParam}, args, nargs, kwnames, a)) return nullptr;
    ExclusiveAccess access(access_of<Class>(self));
    Layers layers;
    if (!access || !noted<Layers, as_layers>(a[0], "phi", layers)) return nullptr;
    auto& core = core_of<Class>(self);
    // Has to precede install, whose overloads index and split the vector without checking its
    // size.
    if (const std::string error = layer_count_error(core, layers.size()); !error.empty()) return value_error(error);
    std::vector<Matrix> matrices(layers.size());
    // Selects how a layer is named in errors: CFDL has one matrix and says `phi`, the others say
    // for example `phi[1]` for the second layer.
    const bool compact = std::is_same_v<Class, CfdlClass>;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const std::string name = compact ? std::string("phi") : "phi[" + std::to_string(i) + "]";
        if (!nested_to_matrix(layers[i], core.dim(), name, matrices[i])) return nullptr;
    }
    // Passing the shape checks is not enough, as the core can still refuse the values; its error
    // is then raised in Python.
    if (auto installed = install(core, matrices); !installed) return error_to_py(installed.error());
    Py_RETURN_NONE;
}

template <class Class>
PyObject* dim(PyObject* self) {
    SharedAccess access(access_of<Class>(self));
    if (!access) return nullptr;
    return PyLong_FromSize_t(core_of<Class>(self).dim());
}

// For dim 3 the CFDL class prints MimoCfdlController(dim=3).
template <class Class>
PyObject* repr(PyObject* self) {
    SharedAccess access(access_of<Class>(self));
    if (!access) return nullptr;
    return PyUnicode_FromFormat("%s(dim=%zu)", Class::name, core_of<Class>(self).dim());
}

// ---------------------------------------------------------------- tables

template <class Class>
PyMethodDef methods[] = {
    method_def<update<Class>>("update", "update($self, y, yd)\n--\n\n"),
    noargs_def<reset<Class>>("reset", "reset($self)\n--\n\n"),
    noargs_def<get_phi<Class>>("get_phi", "get_phi($self)\n--\n\n"),
    method_def<set_phi_hat<Class>>("set_phi_hat", "set_phi_hat($self, phi)\n--\n\n"),
    float_setter<Class, kSetEta, &Class::Core::set_eta>(),
    float_setter<Class, kSetMu, &Class::Core::set_mu>(),
    float_setter<Class, kSetRho, &Class::Core::set_rho>(),
    float_setter<Class, kSetLambda, &Class::Core::set_lambda>(),
    float_setter<Class, kSetEps, &Class::Core::set_eps>(),
    float_setter<Class, kSetMUpper, &Class::Core::set_m_upper>(),
    float_setter<Class, kSetMLower, &Class::Core::set_m_lower>(),
    float_setter<Class, kSetU0, &Class::Core::set_u0>(),
    float_setter<Class, kSetInitialPhi, &Class::Core::set_initial_phi>(),
    {nullptr, nullptr, 0, nullptr},
};

// The null setter makes dim read-only, so assigning to it from Python raises AttributeError. The
// all-null entry ends the table.
template <class Class>
PyGetSetDef properties[] = {
    {"dim", reinterpret_cast<getter>(&getset_getter<dim<Class>>), nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Creates the Python type on the first call and hands back the same pointer later. The static
// belongs to one instantiation, so the three forms do not share it, and the arguments of later
// calls are ignored.
template <class Class>
PyTypeObject* type_of(const char* qualified_name, const char* doc) {
    static PyTypeObject* type = nullptr;
    if (type != nullptr) return type;
    // The method and property tables are namespace-scope variables because CPython keeps pointers
    // into them for as long as the type exists; they could not be locals like this slot array.
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&construct_slot<Class>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc_object<Box<typename Class::Core>>)},
        {Py_tp_repr, reinterpret_cast<void*>(&unary<repr<Class>>)},
        {Py_tp_methods, methods<Class>},
        {Py_tp_getset, properties<Class>},
        {Py_tp_doc, const_cast<char*>(doc)},
        {0, nullptr},
    };
    // The instance size must cover the payload as well as the object header, so it is taken from
    // the same Payload that construct stores.
    type = create_type(qualified_name, Class::name, static_cast<int>(sizeof(Object<typename Class::Payload>)),
                       slots);
    return type;
}

}  // namespace

// CPython splits the docstring at the `--` line and shows the part before it as the signature.
// Nothing ties those defaults to construct, so they have to be edited along with it.
PyTypeObject* mimo_cfdl_type() {
    return type_of<CfdlClass>("ovik._ovik_core.MimoCfdlController",
                              "MimoCfdlController(dim, eta=1.0, mu=1.0, rho=0.5, lambda_=0.02, eps=1e-5, l_y=0, l_u=1, "
                              "initial_phi=0.5, u0=0.0, m_upper=1e6, m_lower=1e-6)\n--\n\nPython 侧 `MimoCfdlController` 绑定。");
}

// Differs from the CFDL text in l_u=2, which must equal PfdlClass::default_l_u.
PyTypeObject* mimo_pfdl_type() {
    return type_of<PfdlClass>("ovik._ovik_core.MimoPfdlController",
                              "MimoPfdlController(dim, eta=1.0, mu=1.0, rho=0.5, lambda_=0.02, eps=1e-5, l_y=0, l_u=2, "
                              "initial_phi=0.5, u0=0.0, m_upper=1e6, m_lower=1e-6)\n--\n\nPython 侧 `MimoPfdlController` 绑定。");
}

// Here l_y=1 and l_u=2 mirror FfdlClass.
PyTypeObject* mimo_ffdl_type() {
    return type_of<FfdlClass>("ovik._ovik_core.MimoFfdlController",
                              "MimoFfdlController(dim, eta=1.0, mu=1.0, rho=0.5, lambda_=0.02, eps=1e-5, l_y=1, l_u=2, "
                              "initial_phi=0.5, u0=0.0, m_upper=1e6, m_lower=1e-6)\n--\n\nPython 侧 `MimoFfdlController` 绑定。");
}

}  // namespace ovik::py
