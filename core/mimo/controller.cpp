/*
 * Wraps the multi-loop state for callers: a controller holds its own copy of the config and a
 * heap-allocated LayeredState, and passes that config to each step. The three create functions
 * validate first and construct second, because LayeredState relies on a config already checked for
 * its form. Layers cross the boundary as copies in both directions, so no caller holds a reference
 * into psi or phi. The one view handed out is the input vector that advance returns.
 */
#include "ovik/mimo.hpp"

#include <algorithm>

#include "core/allocation.hpp"
#include "core/error_context.hpp"
#include "core/mimo/layered.hpp"
#include "core/precondition.hpp"

namespace ovik::mimo {

namespace {

// The text of the dense linear algebra's own size check, which users have always been shown for
// a signal of the wrong size; the core checks first and reports it in the same words.
constexpr const char* kSignalSizeMismatch = "Matrix addition/subtraction dimensions mismatch.";

// The flat copy keeps Eigen's column-major order: a 2 x 2 layer with columns (1, 2) and (3, 4)
// arrives as 1, 2, 3, 4. assign_layers copies back the same way, so a layer read out and set again
// is unchanged.
Matrix to_matrix(const detail::DenseMatrix& dense) {
    Matrix m(static_cast<std::size_t>(dense.rows()), static_cast<std::size_t>(dense.cols()));
    std::copy(dense.data(), dense.data() + dense.size(), m.values().begin());
    return m;
}

std::vector<Matrix> to_matrices(const std::vector<detail::DenseMatrix>& layers) {
    std::vector<Matrix> matrices;
    matrices.reserve(layers.size());
    for (const detail::DenseMatrix& layer : layers) matrices.push_back(to_matrix(layer));
    return matrices;
}

// Copies `given` into `layers` when the count and every shape fit; SizeMismatch otherwise,
// before anything changes.
std::expected<void, Error> assign_layers(std::vector<detail::DenseMatrix>& layers, std::span<const Matrix> given,
                                         std::size_t dim) {
    // Construction fixed the number of layers from l_y or l_u; a setter replaces values and cannot
    // change the pseudo-orders.
    if (given.size() != layers.size()) {
        return std::unexpected(Error(ErrorKind::SizeMismatch, std::to_string(given.size()) + " layers given, " +
                                                                  std::to_string(layers.size()) + " expected"));
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i].rows() != dim || given[i].cols() != dim) {
            return std::unexpected(Error(ErrorKind::SizeMismatch,
                                         "layer " + std::to_string(i) + " is " + std::to_string(given[i].rows()) + " x " +
                                             std::to_string(given[i].cols()) + ", " + std::to_string(dim) + " x " +
                                             std::to_string(dim) + " expected"));
        }
    }
    // No norm is checked here; values outside the band stay until a reset rule in a later step
    // judges them.
    for (std::size_t i = 0; i < given.size(); ++i)
        std::copy(given[i].values().begin(), given[i].values().end(), layers[i].data());
    return {};
}

}  // namespace

Controller::Controller(const Config& config, Form form)
    : config_(config), state_(std::make_unique<detail::LayeredState>(config, form)) {}
Controller::~Controller() = default;
Controller::Controller(const Controller& other)
    : config_(other.config_), state_(std::make_unique<detail::LayeredState>(*other.state_)) {}
Controller::Controller(Controller&& other) noexcept = default;
// The copy is complete before the move assignment takes it over, so a failed allocation leaves
// this controller as it was.
Controller& Controller::operator=(const Controller& other) {
    if (this != &other) *this = Controller(other);
    return *this;
}
Controller& Controller::operator=(Controller&& other) noexcept = default;

// The returned view points into the state's own storage, which reset and later steps overwrite, so
// read it before the next call. update copies it for callers who keep the result.
std::span<const double> Controller::advance(std::span<const double> y, std::span<const double> yd) {
    require(y.size() == config_.dim && yd.size() == config_.dim, kSignalSizeMismatch);
    const auto n = static_cast<Eigen::Index>(config_.dim);
    // The maps read the caller's memory in place; the state copies y before step returns, so both
    // buffers may go afterwards.
    const detail::DenseVector& u =
        state_->step(detail::SignalView(y.data(), n), detail::SignalView(yd.data(), n), config_);
    return {u.data(), config_.dim};
}

std::vector<double> Controller::update(std::span<const double> y, std::span<const double> yd) {
    const std::span<const double> u = advance(y, yd);
    return {u.begin(), u.end()};
}

// Layers return to the current phi_init, which set_initial_phi may have changed since
// construction. Sizes stay the same, so the assignments reuse their storage.
void Controller::reset() noexcept { state_->reset(config_.u0); }

Matrix Controller::phi_init() const { return to_matrix(state_->phi_init); }

// Only the reset matrix changes now; the layers keep their estimates until reset() or a reset rule
// copies the new matrix in.
void Controller::set_initial_phi(double initial_phi) noexcept {
    config_.initial_phi = initial_phi;
    state_->rebuild_phi_init(initial_phi);
}

std::vector<Matrix> Controller::input_layers() const { return to_matrices(state_->phi); }
std::vector<Matrix> Controller::output_layers() const { return to_matrices(state_->psi); }

// The histories are kept, so the next step combines the new layers with the old increments.
std::expected<void, Error> Controller::set_input_layers(std::span<const Matrix> layers) {
    return assign_layers(state_->phi, layers, config_.dim);
}
std::expected<void, Error> Controller::set_output_layers(std::span<const Matrix> layers) {
    return assign_layers(state_->psi, layers, config_.dim);
}

// The order check matters beyond the error text: the step reads phi[0] without testing for an
// empty list.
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

}  // namespace ovik::mimo
