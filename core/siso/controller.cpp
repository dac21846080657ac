/*
 * Turns each measured output y and target yd into the next input of a single control loop, in
 * three forms that differ in how much past input and output they use. One step takes differences
 * of the stored values, refreshes the estimate phi, computes a saturated input from it, and only
 * then moves the histories on. Plain and logged updates share that step, so either one advances
 * the controller by a sample. The vector forms leave the estimate and the law to their own members
 * and check lengths before a checked snapshot or replacement vector is installed.
 */
#include "ovik/siso.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>

#include "core/allocation.hpp"
#include "core/error_context.hpp"
#include "core/precondition.hpp"
#include "core/siso/saturate.hpp"
#include "ovik/form.hpp"

namespace ovik::siso {

// History lengths (order + 1, and l_y + l_u for the full form's estimate) must be countable: an
// order that wraps would leave a controller that never steps.
std::expected<void, Error> check_orders(Form form, const Config& config) {
    constexpr std::uint64_t kMaxOrder = std::numeric_limits<std::uint64_t>::max();
    // Compares by subtraction because l_y + l_u + 1 could itself wrap. With l_u = 1 the largest
    // l_y that passes is kMaxOrder - 2, whose total is exactly kMaxOrder.
    const bool countable = config.l_u != kMaxOrder && config.l_y < kMaxOrder - config.l_u;
    // The form's own rule is reported first, so an order that breaks both rules gets the message
    // naming the form and its orders.
    if (!orders_accepted(form, {config.l_y, config.l_u}))
        return std::unexpected(Error(ErrorKind::OrderMismatch, order_context(form, {config.l_y, config.l_u})));
    if (!countable) return std::unexpected(Error(ErrorKind::OrderMismatch, "l_y + l_u + 1 cannot be counted"));
    return {};
}

namespace {

// Parameters first, then the orders.
std::expected<void, Error> check_record(Form form, const Config& config) {
    // Returning `valid` converts the ConfigError inside it to an Error.
    if (auto valid = validate(config); !valid) return valid;
    return check_orders(form, config);
}

// A vector's name, its length and the length the controller needs.
struct Length {
    std::string_view name;
    std::size_t actual;
    std::size_t expected;
};

// SizeMismatch naming the first length that differs from the one needed.
std::expected<void, Error> sizes_fit(std::initializer_list<Length> lengths) {
    // List order decides which name is reported when several lengths are wrong, so callers put the
    // histories before the estimates.
    for (const Length& length : lengths)
        if (length.actual != length.expected)
            return std::unexpected(
                Error(ErrorKind::SizeMismatch, length_context(length.name, length.actual, length.expected)));
    return {};
}

// Runs `install` when every length agrees; otherwise refuses, changing nothing.
template <class Install>
std::expected<void, Error> install_if_sizes_fit(std::initializer_list<Length> lengths, Install install) {
    // All lengths are compared before `install` runs, so a mismatch in the last one cannot leave
    // the earlier ones already replaced.
    auto fit = sizes_fit(lengths);
    if (fit) install();
    return fit;
}

// The orders first, then the lengths, which are judged only when the orders are countable. A
// restore that passes allocates no more than its snapshot holds.
std::expected<void, Error> saved_sizes_fit(Form form, const Config& config, std::initializer_list<Length> lengths) {
    // Callers have already computed lengths such as l_u + 1, and unsigned arithmetic may have
    // wrapped them. Returning here keeps a wrapped length from being compared with a real one.
    if (auto orders = check_orders(form, config); !orders) return orders;
    return sizes_fit(lengths);
}

// Newest first: every element moves one place older over `order` places, then u(k) enters.
void shift_in(std::vector<double>& history, std::size_t order, double newest) {
    // Runs from the oldest place down so that each value is copied before it is overwritten: [3,
    // 2, 1] with order 2 and newest 4 becomes [4, 3, 2]. The history must hold at least order + 1
    // values. With order 0 the loop is skipped and only the newest place changes.
    for (std::size_t i = order; i >= 1; --i) history[i] = history[i - 1];
    history[0] = newest;
}
}  // namespace

// ---- CFDL ----

struct CfdlController::Step {
    // The input after saturation, which is also the value kept for the next step.
    double u;
    double delta_y;
    // The change between the two inputs before this step, not the change that u brings.
    double delta_u;
    double e;
    double phi;
};

// Both past inputs start at u0, so the first step sees delta_u = 0. With a positive eps that
// selects phi_init_, and the first input rests on the initial estimate alone.
CfdlController::CfdlController(const Config& config)
    : ControllerParameters(config),
      phi_hat_(config.initial_phi),
      phi_init_(config.initial_phi),
      u_prev_(config.u0),
      u_prev2_(config.u0) {}

std::expected<CfdlController, Error> CfdlController::create(const Config& config) {
    if (auto valid = check_record(Form::Cfdl, config); !valid) return std::unexpected(valid.error());
    return CfdlController(config);
}

std::expected<CfdlController, Error> CfdlController::from_saved(const Config& config, const CfdlSnapshot& snapshot) {
    CfdlController controller(config);
    // The saved values replace what the constructor derived from the configuration. phi_init is
    // saved separately because set_phi_hat moves it without touching config_.initial_phi.
    controller.phi_hat_ = snapshot.phi_hat;
    controller.phi_init_ = snapshot.phi_init;
    controller.y_prev_ = snapshot.y_prev;
    controller.u_prev_ = snapshot.u_prev;
    controller.u_prev2_ = snapshot.u_prev2;
    return controller;
}

CfdlController::Step CfdlController::step(double y, double yd) noexcept {
    const double delta_y = y - y_prev_;
    // Uses the two stored inputs, so it has to be read before they are shifted below.
    const double delta_u = u_prev_ - u_prev2_;

    const Config& est = estimator_;
    // Corrects the old estimate by the part of delta_y it failed to predict. With phi_hat_ = 0.3,
    // delta_u = 0.2, delta_y = 0.1 and eta = mu = 1, the miss is 0.1 - 0.06 = 0.04 and c = 0.04 *
    // 0.2 / 1.04 + 0.3, about 0.3077.
    const double c =
        ((((delta_y - delta_u * phi_hat_) * est.eta) * delta_u) / (delta_u * delta_u + est.mu)) + phi_hat_;
    // No sign test in the compact form; a NaN passes both thresholds.
    const bool reset = est.eps >= std::abs(delta_u) || est.eps >= std::abs(c);
    const double phi = reset ? phi_init_ : c;
    // The fallback value is stored as well, so after a reset the next correction starts from
    // phi_init_ and not from the rejected candidate.
    phi_hat_ = phi;

    const Config& law = law_;
    const double e = yd - y;
    // The law yields an increment on the previous input. With rho = 0.1, lambda = 0.02, phi = 0.5,
    // e = 1 and u_prev_ = 0, it gives 0.05 / 0.27, about 0.185, before the limits apply.
    const double u = detail::saturate(((law.rho * phi) * e) / (phi * phi + law.lambda) + u_prev_, law.u_min, law.u_max);

    // The older input must be saved before u_prev_ is overwritten. Since u is already saturated,
    // the next delta_u measures the limited input and not the one the law asked for.
    u_prev2_ = u_prev_;
    u_prev_ = u;
    y_prev_ = y;
    return Step{u, delta_y, delta_u, e, phi};
}

double CfdlController::update(double y, double yd) noexcept { return step(y, yd).u; }

// Advances the state just as update does, so calling both for one sample would step twice.
StepRecord CfdlController::update_logged(double y, double yd) {
    const Step s = step(y, yd);
    return StepRecord{s.u, s.delta_y, {s.delta_u}, s.e, {s.phi}};
}

void CfdlController::reset() noexcept {
    // Goes back to phi_init_, which may come from set_phi_hat or a snapshot and so differ from
    // config_.initial_phi.
    phi_hat_ = phi_init_;
    y_prev_ = 0.0;
    u_prev_ = config_.u0;
    u_prev2_ = config_.u0;
}

// Also moves the value that reset and the threshold fallback return to, so the new estimate
// survives both.
void CfdlController::set_phi_hat(double phi) {
    phi_hat_ = phi;
    phi_init_ = phi;
}

// Leaves the running estimate alone; the new value takes effect at the next reset or threshold
// fallback.
void CfdlController::set_initial_phi(double phi) {
    config_.initial_phi = phi;
    phi_init_ = phi;
}

// ---- PFDL ----

struct PfdlController::Step {
    double u;
    double delta_y;
};

// One more input than the order is kept because l_u differences need l_u + 1 values: order 3 means
// 4 inputs and 3 differences.
PfdlController::PfdlController(const Config& config)
    : ControllerParameters(config), u_hist_(config.l_u + 1, config.u0), delta_h_(config.l_u) {}

std::expected<PfdlController, Error> PfdlController::create(const Config& config) {
    // The orders must pass before the constructor runs, since it sizes its vectors with l_u + 1.
    if (auto valid = check_record(Form::Pfdl, config); !valid) return std::unexpected(valid.error());
    return allocated([&] { return PfdlController(config); });
}

std::expected<PfdlController, Error> PfdlController::from_saved(const Config& config, const PfdlSnapshot& snapshot) {
    if (auto fit = saved_sizes_fit(Form::Pfdl, config,
                                   {{"u_hist", snapshot.u_hist.size(), config.l_u + 1},
                                    {"phi_hat", snapshot.phi_hat.size(), config.l_u},
                                    {"phi_init", snapshot.phi_init.size(), config.l_u}});
        !fit)
        return std::unexpected(fit.error());
    return from_saved_unchecked(config, snapshot);
}

std::expected<PfdlController, Error> PfdlController::from_saved_unchecked(const Config& config,
                                                                          const PfdlSnapshot& snapshot) {
    // The history length is still enforced because step indexes up to u_hist_[l_u]. Only the
    // estimate lengths are left open here, and the control law copes with a shorter estimate by
    // using the common length.
    if (auto fit = saved_sizes_fit(Form::Pfdl, config, {{"u_hist", snapshot.u_hist.size(), config.l_u + 1}}); !fit)
        return std::unexpected(fit.error());
    return allocated([&] {
        PfdlController controller(config);
        controller.set_state_unchecked(snapshot);
        return controller;
    });
}

PfdlController::Step PfdlController::step(double y, double yd) {
    const std::size_t l_u = config_.l_u;
    require(u_hist_.size() > l_u, "PFDL controller: input history shorter than l_u + 1");

    const double delta_y = y - y_prev_;
    // Newest change first: inputs [5, 3, 2] with l_u = 2 give [2, 1]. The buffer is rebuilt on
    // each step and is not part of the snapshot, so filling it before the commit does not alter
    // the saved state.
    for (std::size_t i = 0; i < l_u; ++i) delta_h_[i] = u_hist_[i] - u_hist_[i + 1];

    // Decide the estimate and the input before committing either, so a step that cannot
    // complete leaves the controller as it was.
    const std::span<const double> phi = estimator_.propose(delta_h_, delta_y);
    // The law throws PreconditionError on unusable lengths, which is why it runs before the
    // commit. It adds its increment to u_hist_[0], so the history must still begin with the
    // previous input.
    const double u = law_.compute(phi, u_hist_, y, yd);

    estimator_.commit();
    shift_in(u_hist_, l_u, u);
    y_prev_ = y;
    return Step{u, delta_y};
}

double PfdlController::update(double y, double yd) { return step(y, yd).u; }

StepRecord PfdlController::update_logged(double y, double yd) {
    const Step s = step(y, yd);
    // delta_h_ still holds the differences this step used, while phi_hat() is read after the
    // commit.
    return StepRecord{s.u, s.delta_y, delta_h_, yd - y, phi_hat()};
}

void PfdlController::reset() noexcept {
    estimator_.reset();
    u_hist_.assign(config_.l_u + 1, config_.u0);
    y_prev_ = 0.0;
}

PfdlSnapshot PfdlController::state() const {
    // The configuration is not part of the snapshot, so from_saved has to be given one whose l_u
    // matches these lengths.
    return PfdlSnapshot{y_prev_, u_hist_, estimator_.phi_hat(), estimator_.phi_init()};
}

std::expected<void, Error> PfdlController::set_state(const PfdlSnapshot& snapshot) {
    return install_if_sizes_fit({{"u_hist", snapshot.u_hist.size(), u_hist_.size()},
                                 {"phi_hat", snapshot.phi_hat.size(), config_.l_u},
                                 {"phi_init", snapshot.phi_init.size(), config_.l_u}},
                                [&] { set_state_unchecked(snapshot); });
}

std::expected<void, Error> PfdlController::set_phi_hat(std::span<const double> phi) {
    return install_if_sizes_fit({{"phi", phi.size(), config_.l_u}}, [&] { set_phi_hat_unchecked(phi); });
}

std::expected<void, Error> PfdlController::set_initial_phi(std::span<const double> phi) {
    return install_if_sizes_fit({{"initial_phi", phi.size(), config_.l_u}}, [&] { set_initial_phi_unchecked(phi); });
}

void PfdlController::set_state_unchecked(const PfdlSnapshot& snapshot) {
    y_prev_ = snapshot.y_prev;
    u_hist_ = snapshot.u_hist;
    estimator_.set_phi_hat(snapshot.phi_hat);
    estimator_.set_phi_init(snapshot.phi_init);
}

void PfdlController::set_phi_hat_unchecked(std::span<const double> phi) { estimator_.set_phi_hat(phi); }

void PfdlController::set_initial_phi_unchecked(std::span<const double> phi) {
    // Checked before anything is stored, because phi[0] is read below and a refusal must leave the
    // estimator unchanged.
    require(!phi.empty(), "PFDL controller: initial_phi vector is empty");
    estimator_.set_phi_init(phi);
    // The record has room for one number, so it keeps the first coefficient: [0.5, 0.1] is
    // recorded as 0.5, while the estimator receives the whole vector.
    config_.initial_phi = phi[0];
}

// ---- FFDL ----

struct FfdlController::Step {
    double u;
    double delta_y;
};

// Outputs start at zero and inputs at u0. Orders l_y = 2 and l_u = 3 give 3 outputs, 4 inputs and
// 5 differences.
FfdlController::FfdlController(const Config& config)
    : ControllerParameters(config),
      y_hist_(config.l_y + 1, 0.0),
      u_hist_(config.l_u + 1, config.u0),
      delta_h_(config.l_y + config.l_u) {}

std::expected<FfdlController, Error> FfdlController::create(const Config& config) {
    if (auto valid = check_record(Form::Ffdl, config); !valid) return std::unexpected(valid.error());
    return allocated([&] { return FfdlController(config); });
}

std::expected<FfdlController, Error> FfdlController::from_saved(const Config& config, const FfdlSnapshot& snapshot) {
    // This sum may wrap for huge orders, but saved_sizes_fit refuses such orders before n is
    // compared with anything.
    const std::size_t n = config.l_y + config.l_u;
    // A snapshot without a rho_vector is given the length n, so its absence passes the check.
    if (auto fit = saved_sizes_fit(Form::Ffdl, config,
                                   {{"y_hist", snapshot.y_hist.size(), config.l_y + 1},
                                    {"u_hist", snapshot.u_hist.size(), config.l_u + 1},
                                    {"phi_hat", snapshot.phi_hat.size(), n},
                                    {"phi_init", snapshot.phi_init.size(), n},
                                    {"rho_vector", snapshot.rho_vector ? snapshot.rho_vector->size() : n, n}});
        !fit)
        return std::unexpected(fit.error());
    return from_saved_unchecked(config, snapshot);
}

std::expected<FfdlController, Error> FfdlController::from_saved_unchecked(const Config& config,
                                                                          const FfdlSnapshot& snapshot) {
    // Both histories are indexed up to their order in step, so their lengths are enforced even
    // here; the lengths of the estimates and rho_vector are not.
    if (auto fit = saved_sizes_fit(Form::Ffdl, config,
                                   {{"y_hist", snapshot.y_hist.size(), config.l_y + 1},
                                    {"u_hist", snapshot.u_hist.size(), config.l_u + 1}});
        !fit)
        return std::unexpected(fit.error());
    return allocated([&] {
        FfdlController controller(config);
        controller.set_state_unchecked(snapshot);
        return controller;
    });
}

FfdlController::Step FfdlController::step(double y, double yd) {
    const std::size_t l_y = config_.l_y;
    const std::size_t l_u = config_.l_u;
    // Written as size > order so that an order near the integer limit cannot wrap around.
    require(y_hist_.size() > l_y, "FFDL controller: output history shorter than l_y + 1");
    require(u_hist_.size() > l_u, "FFDL controller: input history shorter than l_u + 1");

    // The newest output change is kept apart from delta_h_, which covers only changes among
    // outputs already stored.
    const double delta_y = y - y_hist_[0];
    for (std::size_t i = 0; i < l_y; ++i) delta_h_[i] = y_hist_[i] - y_hist_[i + 1];
    // Input changes follow the l_y output changes, the layout in which the control law reads phi,
    // with the leading input coefficient at index l_y. For outputs [4, 1], inputs [7, 5, 2], l_y =
    // 1 and l_u = 2, delta_h_ is [3, 2, 3].
    for (std::size_t j = 0; j < l_u; ++j) delta_h_[l_y + j] = u_hist_[j] - u_hist_[j + 1];

    // Decide the estimate and the input before committing either, so a step that cannot
    // complete leaves the controller as it was.
    const std::span<const double> phi = estimator_.propose(delta_h_, delta_y);
    // The law forms y - y_hist_[0] itself, so y must not be in the history yet; shifting it in
    // earlier would turn that difference into zero.
    const double u = law_.compute(phi, y_hist_, u_hist_, y, yd);

    estimator_.commit();
    shift_in(u_hist_, l_u, u);
    shift_in(y_hist_, l_y, y);
    return Step{u, delta_y};
}

double FfdlController::update(double y, double yd) { return step(y, yd).u; }

StepRecord FfdlController::update_logged(double y, double yd) {
    const Step s = step(y, yd);
    return StepRecord{s.u, s.delta_y, delta_h_, yd - y, phi_hat()};
}

void FfdlController::reset() noexcept {
    // The law is not touched, so a rho_vector set earlier stays in force after a reset.
    estimator_.reset();
    y_hist_.assign(config_.l_y + 1, 0.0);
    u_hist_.assign(config_.l_u + 1, config_.u0);
}

FfdlSnapshot FfdlController::state() const {
    return FfdlSnapshot{y_hist_, u_hist_, estimator_.phi_hat(), law_.rho_vector(), estimator_.phi_init()};
}

std::expected<void, Error> FfdlController::set_state(const FfdlSnapshot& snapshot) {
    const std::size_t n = estimate_length();
    // An absent rho_vector counts as fitting, since the law then uses the single rho of the
    // configuration.
    const std::size_t rho_length = snapshot.rho_vector ? snapshot.rho_vector->size() : n;
    return install_if_sizes_fit({{"y_hist", snapshot.y_hist.size(), y_hist_.size()},
                                 {"u_hist", snapshot.u_hist.size(), u_hist_.size()},
                                 {"phi_hat", snapshot.phi_hat.size(), n},
                                 {"phi_init", snapshot.phi_init.size(), n},
                                 {"rho_vector", rho_length, n}},
                                [&] { set_state_unchecked(snapshot); });
}

std::expected<void, Error> FfdlController::set_phi_hat(std::span<const double> phi) {
    return install_if_sizes_fit({{"phi", phi.size(), estimate_length()}}, [&] { set_phi_hat_unchecked(phi); });
}

std::expected<void, Error> FfdlController::set_initial_phi(std::span<const double> phi) {
    return install_if_sizes_fit({{"initial_phi", phi.size(), estimate_length()}},
                                [&] { set_initial_phi_unchecked(phi); });
}

std::expected<void, Error> FfdlController::set_rho_vector(std::span<const double> rho) {
    return install_if_sizes_fit({{"rho", rho.size(), estimate_length()}}, [&] { set_rho_vector_unchecked(rho); });
}

void FfdlController::set_state_unchecked(const FfdlSnapshot& snapshot) {
    y_hist_ = snapshot.y_hist;
    u_hist_ = snapshot.u_hist;
    estimator_.set_phi_hat(snapshot.phi_hat);
    estimator_.set_phi_init(snapshot.phi_init);
    // Passed on even when absent, so that the snapshot decides whether there is a vector at all.
    law_.set_rho_vector(snapshot.rho_vector);
}

void FfdlController::set_phi_hat_unchecked(std::span<const double> phi) { estimator_.set_phi_hat(phi); }

void FfdlController::set_initial_phi_unchecked(std::span<const double> phi) {
    // Guards the read of phi[0] below and comes before the estimator is changed.
    require(!phi.empty(), "FFDL controller: initial_phi vector is empty");
    estimator_.set_phi_init(phi);
    config_.initial_phi = phi[0];
}

void FfdlController::set_rho_vector_unchecked(std::span<const double> rho) {
    // Copies the values into a vector of its own, so the caller's storage need not outlive the
    // call.
    law_.set_rho_vector(std::vector<double>(rho.begin(), rho.end()));
}

}  // namespace ovik::siso
