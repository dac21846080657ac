#pragma once
// The multi-loop controllers: compact, partial and full form over dense matrices. The interface
// holds standard types only: the linear algebra stays inside the library, so a program's
// compiler flags (-march, sanitizers) can never disagree with the library's about its layout.
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "ovik/error.hpp"
#include "ovik/form.hpp"
#include "ovik/mimo_config.hpp"
#include "ovik/mimo_export.hpp"
#include "ovik/mimo_matrix.hpp"

/// The multi-loop controllers (dim outputs, dim inputs) of the three forms, their parameter record
/// and the matrix of their estimate layers.
namespace ovik::mimo {

namespace detail {
class LayeredState;
}  // namespace detail

/// The state a multi-loop controller carries from step to step. With the record (config()) it is
/// everything the controller holds: from_saved makes of the two a controller that continues
/// exactly as the saved one would have, across resets too. The reset matrix is the record's
/// initial_phi times the identity, so the record carries it.
struct Snapshot {
    std::vector<double> y_prev;                   ///< the output of the last step, dim values
    std::vector<double> u_prev;                   ///< the input of the last step, dim values
    std::vector<std::vector<double>> dy_history;  ///< the last l_y output increments, newest first, dim values each
    std::vector<std::vector<double>> du_history;  ///< the last l_u input increments, newest first, dim values each
    std::vector<Matrix> psi;                      ///< the output layers: l_y matrices of dim x dim
    std::vector<Matrix> phi;                      ///< the input layers: l_u matrices of dim x dim
};

/// What the three forms share: the parameters, one step per sample, and reset. Signals are
/// vectors of dim() values.
// Exported as a whole, unlike the other classes: its virtual table and type information must be
// shared with the programs whose copies of the forms derive from it, and it has no private
// member functions to hide.
class OVIK_MIMO_EXPORT Controller {
public:
    virtual ~Controller();

    /// One control step from the measured output y and the desired output yd; returns the new
    /// input. Throws PreconditionError, changing nothing, unless both have dim() values; its
    /// text is the description of try_advance's SizeMismatch.
    std::vector<double> update(std::span<const double> y, std::span<const double> yd);
    /// The same step without the copy: a view of the new input, valid until the controller
    /// changes again.
    std::span<const double> advance(std::span<const double> y, std::span<const double> yd);
    /// The same step without exceptions: SizeMismatch naming the signal and its length ("y has
    /// 3 values, 2 expected") unless both have dim() values, changing nothing. Only a refusal
    /// allocates (its text).
    [[nodiscard]] std::expected<std::span<const double>, Error> try_advance(std::span<const double> y,
                                                                            std::span<const double> yd);
    /// Returns estimates and histories to their initial values; parameters stay.
    void reset() noexcept;

    /// The state to save, with config(), for the form's from_saved.
    Snapshot state() const;

    /// The number of loops.
    std::size_t dim() const noexcept { return config_.dim; }
    /// The reset matrix: initial_phi times the identity.
    Matrix phi_init() const;
    /// The parameters as last set (the orders as created).
    const Config& config() const noexcept { return config_; }
    double eta() const noexcept { return config_.eta; }          ///< the estimator step size as last set
    double mu() const noexcept { return config_.mu; }            ///< the estimator weight as last set
    double rho() const noexcept { return config_.rho; }          ///< the control law step size as last set
    double lambda() const noexcept { return config_.lambda; }    ///< the control law weight as last set
    double eps() const noexcept { return config_.eps; }          ///< the reset threshold as last set
    double m_upper() const noexcept { return config_.m_upper; }  ///< the norm band's upper end as last set
    double m_lower() const noexcept { return config_.m_lower; }  ///< the norm band's lower end as last set
    double u0() const noexcept { return config_.u0; }            ///< the input after a reset as last set

    // Unvalidated writes: the caller owns the ranges that create checks.
    void set_eta(double value) noexcept { config_.eta = value; }          ///< sets eta, from the next step
    void set_mu(double value) noexcept { config_.mu = value; }            ///< sets mu, from the next step
    void set_rho(double value) noexcept { config_.rho = value; }          ///< sets rho, from the next step
    void set_lambda(double value) noexcept { config_.lambda = value; }    ///< sets lambda, from the next step
    void set_eps(double value) noexcept { config_.eps = value; }          ///< sets eps, from the next step
    void set_m_upper(double value) noexcept { config_.m_upper = value; }  ///< sets m_upper, from the next step
    void set_m_lower(double value) noexcept { config_.m_lower = value; }  ///< sets m_lower, from the next step
    void set_u0(double value) noexcept { config_.u0 = value; }            ///< sets u0, read at the next reset
    /// Rebuilds only the reset matrix, as initial_phi times identity; the estimate follows at
    /// the next reset.
    void set_initial_phi(double initial_phi) noexcept;

protected:
    /// `config` must have passed validate(config, form).
    Controller(const Config& config, Form form);
    /// An independent twin: parameters, estimates and histories copied.
    Controller(const Controller& other);
    /// Takes over the state; `other` may then only be assigned or destroyed.
    Controller(Controller&& other) noexcept;
    /// \copydoc Controller(const Controller&)
    Controller& operator=(const Controller& other);
    /// \copydoc Controller(Controller&&)
    Controller& operator=(Controller&& other) noexcept;

    /// The input layers (`Form::Cfdl`: the one pseudo-Jacobian), newest increment's first.
    std::vector<Matrix> input_layers() const;
    /// The output layers of the full form, newest increment's first.
    std::vector<Matrix> output_layers() const;
    /// Take over the layers unless their count or a shape differs (SizeMismatch, changing nothing).
    std::expected<void, Error> set_input_layers(std::span<const Matrix> layers);
    /// \copydoc set_input_layers
    std::expected<void, Error> set_output_layers(std::span<const Matrix> layers);
    /// Takes over a snapshot whose sizes from_saved accepted.
    void install(const Snapshot& snapshot) noexcept;

private:
    Config config_;
    std::unique_ptr<detail::LayeredState> state_;
};

/// Compact form: one pseudo-Jacobian matrix, with the small-increment reset and the
/// determinant sign test after each update.
class CfdlController final : public Controller {
public:
    /// Validates the record for the compact form (validate(config, Form::Cfdl)).
    [[nodiscard]] OVIK_MIMO_EXPORT static std::expected<CfdlController, Error> create(const Config& config);
    /// A controller resumed from a saved record (config()) and state (state()). The orders are
    /// checked as create does, then every length and shape of the snapshot, before anything is
    /// allocated; the parameters are taken as saved, since the setters may have moved them.
    [[nodiscard]] OVIK_MIMO_EXPORT static std::expected<CfdlController, Error> from_saved(const Config& config, const Snapshot& snapshot);

    /// The pseudo-Jacobian estimate.
    Matrix phi() const { return input_layers().front(); }
    /// Takes over a dim x dim matrix (SizeMismatch otherwise, changing nothing); the reset
    /// matrix stays.
    [[nodiscard]] std::expected<void, Error> set_phi(const Matrix& phi) { return set_input_layers({&phi, 1}); }

private:
    explicit CfdlController(const Config& config) : Controller(config, Form::Cfdl) {}
};

/// Partial form: l_u input layers over the last l_u input increments.
class PfdlController final : public Controller {
public:
    /// Validates the record for the partial form (validate(config, Form::Pfdl)).
    [[nodiscard]] OVIK_MIMO_EXPORT static std::expected<PfdlController, Error> create(const Config& config);
    /// \copydoc CfdlController::from_saved
    [[nodiscard]] OVIK_MIMO_EXPORT static std::expected<PfdlController, Error> from_saved(const Config& config, const Snapshot& snapshot);

    /// The input pseudo-order.
    std::size_t l_u() const noexcept { return config().l_u; }
    /// The input layers, newest increment's first.
    std::vector<Matrix> phi() const { return input_layers(); }
    /// Takes over l_u matrices of dim x dim (SizeMismatch otherwise, changing nothing); the
    /// reset matrix stays.
    [[nodiscard]] std::expected<void, Error> set_phi(const std::vector<Matrix>& phi) { return set_input_layers(phi); }

private:
    explicit PfdlController(const Config& config) : Controller(config, Form::Pfdl) {}
};

/// Full form: l_y output layers over the last output increments and l_u input layers.
class FfdlController final : public Controller {
public:
    /// Validates the record for the full form (validate(config, Form::Ffdl)).
    [[nodiscard]] OVIK_MIMO_EXPORT static std::expected<FfdlController, Error> create(const Config& config);
    /// \copydoc CfdlController::from_saved
    [[nodiscard]] OVIK_MIMO_EXPORT static std::expected<FfdlController, Error> from_saved(const Config& config, const Snapshot& snapshot);

    /// The output and input pseudo-orders.
    std::size_t l_y() const noexcept { return config().l_y; }
    /// \copydoc l_y
    std::size_t l_u() const noexcept { return config().l_u; }
    /// The output layers (psi) and the input layers (phi), newest increment's first.
    std::vector<Matrix> psi() const { return output_layers(); }
    /// \copydoc psi
    std::vector<Matrix> phi() const { return input_layers(); }
    /// Take over l_y (psi) or l_u (phi) matrices of dim x dim (SizeMismatch otherwise,
    /// changing nothing); the reset matrix stays.
    [[nodiscard]] std::expected<void, Error> set_psi(const std::vector<Matrix>& psi) { return set_output_layers(psi); }
    /// \copydoc set_psi
    [[nodiscard]] std::expected<void, Error> set_phi(const std::vector<Matrix>& phi) { return set_input_layers(phi); }

private:
    explicit FfdlController(const Config& config) : Controller(config, Form::Ffdl) {}
};

}  // namespace ovik::mimo
