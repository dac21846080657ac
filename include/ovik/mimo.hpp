#pragma once
// The multi-loop controllers: compact, partial and full form over dense matrices.
#include <cstddef>
#include <expected>
#include <vector>

#include <Eigen/Dense>

#include "ovik/error.hpp"
#include "ovik/mimo_config.hpp"

namespace ovik::mimo {

// The matrix and vector types of the interface: Eigen's dynamic-size double types.
using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;

// What a caller drives once per sample, whatever the form.
class MimoController {
public:
    virtual ~MimoController() = default;
    // One control step: measured output y and desired output yd, both of length dim.
    virtual Vector update(const Eigen::Ref<const Vector>& y, const Eigen::Ref<const Vector>& yd) = 0;
    // Returns estimates and histories to their initial values; parameters stay.
    virtual void reset() = 0;
};

namespace detail {

// State and step phases the three forms share. The compact form is the layered step with
// no output layers and one input layer, and adds its own reset rules between the phases.
class LayeredController {
public:
    // The number of loops, the reset matrix and the parameters as last set.
    std::size_t dim() const { return dim_; }
    const Matrix& phi_init() const { return phi_init_; }
    double eta() const { return eta_; }
    double mu() const { return mu_; }
    double rho() const { return rho_; }
    double lambda() const { return lambda_; }
    double eps() const { return eps_; }
    double m_upper() const { return m_upper_; }
    double m_lower() const { return m_lower_; }
    double u0() const { return u0_; }

    // Unvalidated writes; u0 matters only at the next reset.
    void set_eta(double value) { eta_ = value; }
    void set_mu(double value) { mu_ = value; }
    void set_rho(double value) { rho_ = value; }
    void set_lambda(double value) { lambda_ = value; }
    void set_eps(double value) { eps_ = value; }
    void set_m_upper(double value) { m_upper_ = value; }
    void set_m_lower(double value) { m_lower_ = value; }
    void set_u0(double value) { u0_ = value; }

protected:
    // The config must have passed validation for its form.
    explicit LayeredController(const MimoConfig& config);

    // SizeMismatch unless there are `count` layers of dim x dim.
    std::expected<void, Error> check_layers(const std::vector<Matrix>& layers, std::size_t count) const;

    // Whether each layer's norm rule runs right after its update.
    enum class NormRule { PerLayer, Deferred };

    void require_signal_sizes(const Eigen::Ref<const Vector>& y, const Eigen::Ref<const Vector>& yd) const;
    bool fits_layer_shape(const Matrix& layer) const;

    // The step's phases, in the order they must run.
    void compute_control(const Eigen::Ref<const Vector>& y, const Eigen::Ref<const Vector>& yd);
    void update_estimates(NormRule rule);
    void shift_histories(const Eigen::Ref<const Vector>& y);

    // The full step of the partial and full forms; returns the new input (u_prev_).
    const Vector& layered_step(const Eigen::Ref<const Vector>& y, const Eigen::Ref<const Vector>& yd);
    void reset_state();
    void rebuild_phi_init(double initial_phi);

    std::vector<Matrix> psi_;  // output layers
    std::vector<Matrix> phi_;  // input layers; entry 0 leads the control law
    Matrix phi_init_;
    Vector y_prev_;
    Vector u_prev_;
    std::vector<Vector> dy_history_;  // newest first
    std::vector<Vector> du_history_;  // newest first
    std::size_t dim_;
    double eta_, mu_, rho_, lambda_, eps_, m_upper_, m_lower_, u0_;

    // Step buffers, sized once so that a step allocates nothing but its result.
    Vector dy_;
    Vector e_;
    Vector du_;
    Vector u_;  // this step's input until the histories shift
    Vector r_;
    Vector sum_;   // compensation term, then prediction
    Vector term_;  // one matrix-vector product

private:
    void add_product(const Matrix& m, const Vector& v);  // sum_ += m v
    void leading_transposed_product();                    // term_ = phi_[0]^T e_
};

}  // namespace detail

// Compact form: one pseudo-Jacobian matrix, with the small-increment reset and the
// determinant sign test after each update.
class MimoCfdlController final : public MimoController, public detail::LayeredController {
public:
    // Validates the record for the compact form (validate(config, Form::Cfdl)).
    static std::expected<MimoCfdlController, Error> create(const MimoConfig& config);

    Vector update(const Eigen::Ref<const Vector>& y, const Eigen::Ref<const Vector>& yd) override {
        return advance(y, yd);
    }
    // The same step without the copy: the new input, valid until the controller changes again.
    const Vector& advance(const Eigen::Ref<const Vector>& y, const Eigen::Ref<const Vector>& yd);
    void reset() override;

    // The pseudo-Jacobian estimate.
    const Matrix& phi() const { return phi_[0]; }
    // Takes over a dim x dim matrix (SizeMismatch otherwise, changing nothing); the reset
    // matrix stays.
    std::expected<void, Error> set_phi(Matrix phi);
    // Rebuilds only the reset matrix, as initial_phi times identity; the estimate follows at
    // the next reset.
    void set_initial_phi(double initial_phi);

private:
    explicit MimoCfdlController(const MimoConfig& config);
    void apply_reset_rules();

    Matrix lu_workspace_;
    double phi_init_det_;  // kept in step with phi_init_
};

// Partial form: l_u input layers over the last l_u input increments.
class MimoPfdlController final : public MimoController, public detail::LayeredController {
public:
    // Validates the record for the partial form (validate(config, Form::Pfdl)).
    static std::expected<MimoPfdlController, Error> create(const MimoConfig& config);

    Vector update(const Eigen::Ref<const Vector>& y, const Eigen::Ref<const Vector>& yd) override {
        return advance(y, yd);
    }
    // The same step without the copy: the new input, valid until the controller changes again.
    const Vector& advance(const Eigen::Ref<const Vector>& y, const Eigen::Ref<const Vector>& yd) {
        return layered_step(y, yd);
    }
    void reset() override;

    // The input layers, newest increment's first.
    std::size_t l_u() const { return phi_.size(); }
    const std::vector<Matrix>& phi() const { return phi_; }
    // Takes over l_u matrices of dim x dim (SizeMismatch otherwise, changing nothing); the
    // reset matrix stays.
    std::expected<void, Error> set_phi(std::vector<Matrix> phi);
    // As MimoCfdlController's.
    void set_initial_phi(double initial_phi) { rebuild_phi_init(initial_phi); }

private:
    explicit MimoPfdlController(const MimoConfig& config) : LayeredController(config) {}
};

// Full form: l_y output layers over the last output increments and l_u input layers.
class MimoFfdlController final : public MimoController, public detail::LayeredController {
public:
    // Validates the record for the full form (validate(config, Form::Ffdl)).
    static std::expected<MimoFfdlController, Error> create(const MimoConfig& config);

    Vector update(const Eigen::Ref<const Vector>& y, const Eigen::Ref<const Vector>& yd) override {
        return advance(y, yd);
    }
    // The same step without the copy: the new input, valid until the controller changes again.
    const Vector& advance(const Eigen::Ref<const Vector>& y, const Eigen::Ref<const Vector>& yd) {
        return layered_step(y, yd);
    }
    void reset() override;

    // The output layers (psi) and the input layers (phi), newest increment's first.
    std::size_t l_y() const { return psi_.size(); }
    std::size_t l_u() const { return phi_.size(); }
    const std::vector<Matrix>& psi() const { return psi_; }
    const std::vector<Matrix>& phi() const { return phi_; }
    // Take over l_y (psi) or l_u (phi) matrices of dim x dim (SizeMismatch otherwise, changing
    // nothing); the reset matrix stays.
    std::expected<void, Error> set_psi(std::vector<Matrix> psi);
    std::expected<void, Error> set_phi(std::vector<Matrix> phi);
    // As MimoCfdlController's.
    void set_initial_phi(double initial_phi) { rebuild_phi_init(initial_phi); }

private:
    explicit MimoFfdlController(const MimoConfig& config) : LayeredController(config) {}
};

}  // namespace ovik::mimo
