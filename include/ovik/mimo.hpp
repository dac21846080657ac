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

namespace ovik::mimo {

namespace detail {
class LayeredState;
}  // namespace detail

/// What the three forms share: the parameters, one step per sample, and reset. Signals are
/// vectors of dim() values.
class OVIK_MIMO_EXPORT MimoController {
public:
    virtual ~MimoController();

    /// One control step from the measured output y and the desired output yd; returns the new
    /// input. Throws PreconditionError, changing nothing, unless both have dim() values.
    std::vector<double> update(std::span<const double> y, std::span<const double> yd);
    /// The same step without the copy: a view of the new input, valid until the controller
    /// changes again.
    std::span<const double> advance(std::span<const double> y, std::span<const double> yd);
    /// Returns estimates and histories to their initial values; parameters stay.
    void reset() noexcept;

    /// The number of loops.
    std::size_t dim() const noexcept { return config_.dim; }
    /// The reset matrix: initial_phi times the identity.
    Matrix phi_init() const;
    /// The parameters as last set (the orders as created).
    const MimoConfig& config() const noexcept { return config_; }
    /// \name Parameters as last set
    ///@{
    double eta() const noexcept { return config_.eta; }
    double mu() const noexcept { return config_.mu; }
    double rho() const noexcept { return config_.rho; }
    double lambda() const noexcept { return config_.lambda; }
    double eps() const noexcept { return config_.eps; }
    double m_upper() const noexcept { return config_.m_upper; }
    double m_lower() const noexcept { return config_.m_lower; }
    double u0() const noexcept { return config_.u0; }
    ///@}

    /// \name Unvalidated writes; u0 matters only at the next reset
    ///@{
    void set_eta(double value) noexcept { config_.eta = value; }
    void set_mu(double value) noexcept { config_.mu = value; }
    void set_rho(double value) noexcept { config_.rho = value; }
    void set_lambda(double value) noexcept { config_.lambda = value; }
    void set_eps(double value) noexcept { config_.eps = value; }
    void set_m_upper(double value) noexcept { config_.m_upper = value; }
    void set_m_lower(double value) noexcept { config_.m_lower = value; }
    void set_u0(double value) noexcept { config_.u0 = value; }
    ///@}
    /// Rebuilds only the reset matrix, as initial_phi times identity; the estimate follows at
    /// the next reset.
    void set_initial_phi(double initial_phi) noexcept;

protected:
    /// `config` must have passed validate(config, form).
    MimoController(const MimoConfig& config, Form form);
    MimoController(const MimoController& other);
    MimoController(MimoController&& other) noexcept;
    MimoController& operator=(const MimoController& other);
    MimoController& operator=(MimoController&& other) noexcept;

    /// The input layers (`Form::Cfdl`: the one pseudo-Jacobian), newest increment's first.
    std::vector<Matrix> input_layers() const;
    /// The output layers of the full form, newest increment's first.
    std::vector<Matrix> output_layers() const;
    /// Take over the layers unless their count or a shape differs (SizeMismatch, changing nothing).
    std::expected<void, Error> set_input_layers(std::span<const Matrix> layers);
    /// \copydoc set_input_layers
    std::expected<void, Error> set_output_layers(std::span<const Matrix> layers);

private:
    MimoConfig config_;
    std::unique_ptr<detail::LayeredState> state_;
};

/// Compact form: one pseudo-Jacobian matrix, with the small-increment reset and the
/// determinant sign test after each update.
class OVIK_MIMO_EXPORT MimoCfdlController final : public MimoController {
public:
    /// Validates the record for the compact form (validate(config, Form::Cfdl)).
    [[nodiscard]] static std::expected<MimoCfdlController, Error> create(const MimoConfig& config);

    /// The pseudo-Jacobian estimate.
    Matrix phi() const { return input_layers().front(); }
    /// Takes over a dim x dim matrix (SizeMismatch otherwise, changing nothing); the reset
    /// matrix stays.
    [[nodiscard]] std::expected<void, Error> set_phi(const Matrix& phi) { return set_input_layers({&phi, 1}); }

private:
    explicit MimoCfdlController(const MimoConfig& config) : MimoController(config, Form::Cfdl) {}
};

/// Partial form: l_u input layers over the last l_u input increments.
class OVIK_MIMO_EXPORT MimoPfdlController final : public MimoController {
public:
    /// Validates the record for the partial form (validate(config, Form::Pfdl)).
    [[nodiscard]] static std::expected<MimoPfdlController, Error> create(const MimoConfig& config);

    /// The input pseudo-order.
    std::size_t l_u() const noexcept { return config().l_u; }
    /// The input layers, newest increment's first.
    std::vector<Matrix> phi() const { return input_layers(); }
    /// Takes over l_u matrices of dim x dim (SizeMismatch otherwise, changing nothing); the
    /// reset matrix stays.
    [[nodiscard]] std::expected<void, Error> set_phi(const std::vector<Matrix>& phi) { return set_input_layers(phi); }

private:
    explicit MimoPfdlController(const MimoConfig& config) : MimoController(config, Form::Pfdl) {}
};

/// Full form: l_y output layers over the last output increments and l_u input layers.
class OVIK_MIMO_EXPORT MimoFfdlController final : public MimoController {
public:
    /// Validates the record for the full form (validate(config, Form::Ffdl)).
    [[nodiscard]] static std::expected<MimoFfdlController, Error> create(const MimoConfig& config);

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
    explicit MimoFfdlController(const MimoConfig& config) : MimoController(config, Form::Ffdl) {}
};

}  // namespace ovik::mimo
