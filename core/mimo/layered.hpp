#pragma once
// The state and step of the multi-loop controllers, over the dense linear algebra the library is
// built with. The compact form is the layered step with no output layers and one input layer,
// and adds its own reset rules between the phases.
#include <Eigen/Dense>
#include <cstddef>
#include <vector>

#include "ovik/form.hpp"
#include "ovik/mimo.hpp"
#include "ovik/mimo_config.hpp"

namespace ovik::mimo::detail {

using DenseMatrix = Eigen::MatrixXd;
using DenseVector = Eigen::VectorXd;
using SignalView = Eigen::Map<const DenseVector>;

class LayeredState {
public:
    // The config must have passed validation for `form`.
    LayeredState(const Config& config, Form form);

    // One step with the parameters `p`; the signals have dim values. Returns the new input
    // (u_prev).
    const DenseVector& step(SignalView y, SignalView yd, const Config& p);
    void reset(double u0);
    void rebuild_phi_init(double initial_phi);

    // Everything but the reset matrix, which the record rebuilds.
    Snapshot snapshot() const;
    // Copies a snapshot of this state's own sizes into the buffers it has, allocating nothing.
    void install(const Snapshot& snapshot) noexcept;

    std::vector<DenseMatrix> psi;  // output layers
    std::vector<DenseMatrix> phi;  // input layers; entry 0 leads the control law
    DenseMatrix phi_init;

private:
    // Whether each layer's norm rule runs right after its update.
    enum class NormRule { PerLayer, Deferred };

    // The step's phases, in the order they must run.
    void compute_control(SignalView y, SignalView yd, const Config& p);
    void update_estimates(NormRule rule, const Config& p);
    void apply_compact_reset_rules(const Config& p);
    void shift_histories(SignalView y);

    Form form_;
    DenseVector y_prev_;
    DenseVector u_prev_;
    std::vector<DenseVector> dy_history_;  // newest first
    std::vector<DenseVector> du_history_;  // newest first

    // Step buffers, sized once so that a step allocates nothing.
    DenseVector dy_;
    DenseVector e_;
    DenseVector du_;
    DenseVector u_;  // this step's input until the histories shift
    DenseVector r_;
    DenseVector sum_;   // compensation term, then prediction
    DenseVector term_;  // one matrix-vector product

    // The compact form's sign test: the reset matrix's determinant and the factorisation's room.
    DenseMatrix lu_workspace_;
    double phi_init_det_ = 0.0;
};

// The caller's copy of a layer.
Matrix to_matrix(const DenseMatrix& dense);

}  // namespace ovik::mimo::detail
