/*
 * Puts a checked, value-like interface around the layered state that does the multi-loop
 * arithmetic. Creation validates the record and then allocates, while a restore first matches the
 * snapshot's sizes against the record, then builds a controller and installs the snapshot in it.
 * Each step checks both signal lengths before the state sees them, and the throwing and copying
 * variants are built on that one checked step. The record and the state are held side by side, so
 * a change to a value that both depend on has to reach both.
 */
#include "ovik/mimo.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "core/allocation.hpp"
#include "core/error_context.hpp"
#include "core/mimo/layered.hpp"

namespace ovik::mimo {

namespace {

using detail::to_matrix;

std::vector<Matrix> to_matrices(const std::vector<detail::DenseMatrix>& layers) {
    std::vector<Matrix> matrices;
    matrices.reserve(layers.size());
    for (const detail::DenseMatrix& layer : layers) matrices.push_back(to_matrix(layer));
    return matrices;
}

// Returning the bare unexpected lets functions with different value types, void or a span, return
// it directly.
std::unexpected<Error> size_mismatch(std::string context) {
    return std::unexpected(Error(ErrorKind::SizeMismatch, std::move(context)));
}

// SizeMismatch naming the first vector of `vectors` (called `name`) whose length is not `length`.
std::expected<void, Error> vectors_fit(std::string_view name, std::span<const std::vector<double>> vectors,
                                       std::size_t length) {
    // With dim 2, a second entry of three values in dy_history gives "dy_history[1] has 3 values,
    // 2 expected".
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        if (vectors[i].size() != length)
            return size_mismatch(length_context(std::string(name) + "[" + std::to_string(i) + "]", vectors[i].size(), length));
    }
    return {};
}

// SizeMismatch unless there are `count` layers of dim x dim.
std::expected<void, Error> layers_fit(std::span<const Matrix> given, std::size_t count, std::size_t dim) {
    // The count comes first, so that the loop's layer numbers refer to layers that are expected.
    if (given.size() != count)
        return size_mismatch(std::to_string(given.size()) + " layers given, " + std::to_string(count) + " expected");
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i].rows() != dim || given[i].cols() != dim) {
            return size_mismatch("layer " + std::to_string(i) + " is " + std::to_string(given[i].rows()) + " x " +
                                 std::to_string(given[i].cols()) + ", " + std::to_string(dim) + " x " +
                                 std::to_string(dim) + " expected");
        }
    }
    return {};
}

// Copies `given` into `layers` when the count and every shape fit; SizeMismatch otherwise,
// before anything changes.
std::expected<void, Error> assign_layers(std::vector<detail::DenseMatrix>& layers, std::span<const Matrix> given,
                                         std::size_t dim) {
    // All shapes are checked before the first copy, so a bad last layer cannot leave the earlier
    // ones overwritten.
    if (auto fit = layers_fit(given, layers.size(), dim); !fit) return fit;
    // Entries are copied flat in storage order, without transposing, so both matrix types must lay
    // out their entries alike.
    for (std::size_t i = 0; i < given.size(); ++i)
        std::copy(given[i].values().begin(), given[i].values().end(), layers[i].data());
    return {};
}

// The orders of `form` (OrderMismatch), then every length and shape of the snapshot against the
// record (SizeMismatch).
std::expected<void, Error> saved_state_fits(const Config& config, Form form, const Snapshot& saved) {
    // The orders are settled first because the counts below are measured against them. With dim 2,
    // l_y = 1 and l_u = 2, a fitting snapshot holds one output and two input increments of length
    // 2, one psi layer and two phi layers, each 2 x 2.
    if (!orders_accepted(form, {config.l_y, config.l_u}))
        return std::unexpected(Error(ErrorKind::OrderMismatch, order_context(form, {config.l_y, config.l_u})));
    const std::size_t dim = config.dim;
    if (saved.y_prev.size() != dim) return size_mismatch(length_context("y_prev", saved.y_prev.size(), dim));
    if (saved.u_prev.size() != dim) return size_mismatch(length_context("u_prev", saved.u_prev.size(), dim));
    if (saved.dy_history.size() != config.l_y)
        return size_mismatch(std::to_string(saved.dy_history.size()) + " output increments given, " +
                             std::to_string(config.l_y) + " expected");
    if (saved.du_history.size() != config.l_u)
        return size_mismatch(std::to_string(saved.du_history.size()) + " input increments given, " +
                             std::to_string(config.l_u) + " expected");
    if (auto fit = vectors_fit("dy_history", saved.dy_history, dim); !fit) return fit;
    if (auto fit = vectors_fit("du_history", saved.du_history, dim); !fit) return fit;
    if (auto fit = layers_fit(saved.psi, config.l_y, dim); !fit) return fit;
    return layers_fit(saved.phi, config.l_u, dim);
}

// A restore allocates only once the snapshot is found to fit: its layers and histories are as
// large as the controller's, so what it allocates is bounded by what its caller holds already.
template <class Make>
auto restored(const Config& config, Form form, const Snapshot& snapshot, Make make)
    -> std::expected<decltype(make()), Error> {
    // The gains are not looked at on this path; only orders and sizes decide.
    if (auto fit = saved_state_fits(config, form, snapshot); !fit) return std::unexpected(fit.error());
    return allocated(make);
}

}  // namespace

Controller::Controller(const Config& config, Form form)
    : config_(config), state_(std::make_unique<detail::LayeredState>(config, form)) {}
// Defaulted here, where layered.hpp is included, because destroying the owned state needs its
// complete type.
Controller::~Controller() = default;
// The state is cloned, not shared, so the copy and the original step independently.
Controller::Controller(const Controller& other)
    : config_(other.config_), state_(std::make_unique<detail::LayeredState>(*other.state_)) {}
// The source gives up its state, so afterwards it may only be destroyed or assigned to.
Controller::Controller(Controller&& other) noexcept = default;
Controller& Controller::operator=(const Controller& other) {
    // The copy is finished before the move assignment replaces anything, so a failed allocation
    // leaves this controller as it was.
    if (this != &other) *this = Controller(other);
    return *this;
}
Controller& Controller::operator=(Controller&& other) noexcept = default;

std::expected<std::span<const double>, Error> Controller::try_advance(std::span<const double> y,
                                                                      std::span<const double> yd) {
    // The views below take dim values from each pointer, so a shorter span would be read past its
    // end. Checking both lengths first also means a rejected call does not advance the state.
    if (y.size() != config_.dim) return size_mismatch(length_context("y", y.size(), config_.dim));
    if (yd.size() != config_.dim) return size_mismatch(length_context("yd", yd.size(), config_.dim));
    const auto n = static_cast<Eigen::Index>(config_.dim);
    const detail::DenseVector& u =
        state_->step(detail::SignalView(y.data(), n), detail::SignalView(yd.data(), n), config_);
    // This views the vector that the state returned by reference; nothing is copied.
    return std::span<const double>(u.data(), config_.dim);
}

// A wrong length becomes a PreconditionError carrying the same description that try_advance would
// report.
std::span<const double> Controller::advance(std::span<const double> y, std::span<const double> yd) {
    auto u = try_advance(y, yd);
    if (!u) throw PreconditionError(u.error().description());
    return *u;
}

// The copy lets the result outlive the next step, at the price of an allocation per call.
std::vector<double> Controller::update(std::span<const double> y, std::span<const double> yd) {
    const std::span<const double> u = advance(y, yd);
    return {u.begin(), u.end()};
}

void Controller::reset() noexcept { state_->reset(config_.u0); }

Snapshot Controller::state() const { return state_->snapshot(); }

// Sizes are not compared here, and noexcept leaves no way to report a misfit, so the snapshot must
// already have been matched to this controller, as from_saved does.
void Controller::install(const Snapshot& snapshot) noexcept { state_->install(snapshot); }

Matrix Controller::phi_init() const { return to_matrix(state_->phi_init); }

// The record and the matrix derived from it change together; updating one alone would leave them
// disagreeing.
void Controller::set_initial_phi(double initial_phi) noexcept {
    config_.initial_phi = initial_phi;
    state_->rebuild_phi_init(initial_phi);
}

std::vector<Matrix> Controller::input_layers() const { return to_matrices(state_->phi); }
std::vector<Matrix> Controller::output_layers() const { return to_matrices(state_->psi); }

// The layer count is fixed by the controller: a span with more or fewer layers is refused and
// never resizes phi.
std::expected<void, Error> Controller::set_input_layers(std::span<const Matrix> layers) {
    return assign_layers(state_->phi, layers, config_.dim);
}
// There are l_y output layers, so for CFDL and PFDL, whose l_y is 0, only an empty span fits.
std::expected<void, Error> Controller::set_output_layers(std::span<const Matrix> layers) {
    return assign_layers(state_->psi, layers, config_.dim);
}

// A record that fails validation never reaches the constructor, so its sizes cause no allocation.
// The form passed on selects which pseudo-orders are accepted.
std::expected<CfdlController, Error> CfdlController::create(const Config& config) {
    if (auto valid = validate(config, Form::Cfdl); !valid) return std::unexpected(valid.error());
    return allocated([&] { return CfdlController(config); });
}
std::expected<PfdlController, Error> PfdlController::create(const Config& config) {
    if (auto valid = validate(config, Form::Pfdl); !valid) return std::unexpected(valid.error());
    return allocated([&] { return PfdlController(config); });
}
std::expected<FfdlController, Error> FfdlController::create(const Config& config) {
    if (auto valid = validate(config, Form::Ffdl); !valid) return std::unexpected(valid.error());
    return allocated([&] { return FfdlController(config); });
}

// Construction and installation both run inside the allocation guard, so running out of memory in
// either comes back as OutOfMemory. The callable runs before this function returns, which keeps
// its captured references valid.
std::expected<CfdlController, Error> CfdlController::from_saved(const Config& config, const Snapshot& snapshot) {
    return restored(config, Form::Cfdl, snapshot, [&] {
        CfdlController controller(config);
        controller.install(snapshot);
        return controller;
    });
}
std::expected<PfdlController, Error> PfdlController::from_saved(const Config& config, const Snapshot& snapshot) {
    return restored(config, Form::Pfdl, snapshot, [&] {
        PfdlController controller(config);
        controller.install(snapshot);
        return controller;
    });
}
// FFDL is the form that allows l_y above 0, so here dy_history and psi may be non-empty and have
// to match it.
std::expected<FfdlController, Error> FfdlController::from_saved(const Config& config, const Snapshot& snapshot) {
    return restored(config, Form::Ffdl, snapshot, [&] {
        FfdlController controller(config);
        controller.install(snapshot);
        return controller;
    });
}

}  // namespace ovik::mimo
