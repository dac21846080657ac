#pragma once
// The single-loop controllers: each step forms the increments, lets the estimator correct the
// pseudo-gradient, asks the control law for the next input and shifts the histories.
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/siso/config.hpp"
#include "core/siso/control_law.hpp"
#include "core/siso/estimator.hpp"

namespace ovik::siso {

// One logged step. CFDL fills delta_h and phi with one component each.
struct StepRecord {
    double u;
    double delta_y;
    std::vector<double> delta_h;
    double e;
    std::vector<double> phi;
};

// The five values a CFDL step reports, in this order.
struct CfdlStep {
    double u;
    double delta_y;
    double delta_u;
    double e;
    double phi;
};

struct PfdlSnapshot {
    double y_prev;
    std::vector<double> u_hist;
    std::vector<double> phi_hat;
};

struct FfdlSnapshot {
    std::vector<double> y_hist;
    std::vector<double> u_hist;
    std::vector<double> phi_hat;
    std::optional<std::vector<double>> rho_vector;
};

// A controller's record and the copies its estimator and law parts keep. A parameter change is
// written into the record and into exactly the copies that read it.
template <class EstimatorPart, class LawPart>
class ControllerParameters {
public:
    const Config& config() const { return config_; }

    void set_eta(double eta) { config_.eta = eta; parameters_of(estimator_).eta = eta; }
    void set_mu(double mu) { config_.mu = mu; parameters_of(estimator_).mu = mu; }
    void set_eps(double eps) { config_.eps = eps; parameters_of(estimator_).eps = eps; }
    void set_rho(double rho) { config_.rho = rho; parameters_of(law_).rho = rho; }
    void set_lambda(double lambda) { config_.lambda = lambda; parameters_of(law_).lambda = lambda; }
    void set_u_min(std::optional<double> u_min) { config_.u_min = u_min; parameters_of(law_).u_min = u_min; }
    void set_u_max(std::optional<double> u_max) { config_.u_max = u_max; parameters_of(law_).u_max = u_max; }
    // Read only by reset.
    void set_u0(double u0) { config_.u0 = u0; }

protected:
    explicit ControllerParameters(const Config& config) : config_(config), estimator_(config), law_(config) {}

    static Config& parameters_of(Config& copy) { return copy; }
    template <class Part>
    static Config& parameters_of(Part& part) { return part.config(); }

    Config config_;
    EstimatorPart estimator_;
    LawPart law_;
};

class CfdlController : public ControllerParameters<Config, Config> {
public:
    // The caller guarantees l_y == 0 and l_u == 1.
    explicit CfdlController(const Config& config);

    CfdlStep update(double y, double yd);
    StepRecord update_logged(double y, double yd);
    void reset();

    double phi_hat() const { return phi_hat_; }
    double phi_init() const { return phi_init_; }
    double y_prev() const { return y_prev_; }
    double u_prev() const { return u_prev_; }
    double u_prev2() const { return u_prev2_; }

    // The estimate and its reset value both become phi.
    void set_phi_hat(double phi);
    // The reset value and the record change; the estimate follows at the next reset.
    void set_initial_phi(double phi);
    // Installs a stored state: the record goes into every copy, and phi_hat also becomes the reset value.
    void restore(const Config& config, double y_prev, double u_prev, double u_prev2, double phi_hat);

private:
    // estimator_ and law_ are the estimator's and the law's copies of the record.
    double phi_hat_;
    double phi_init_;
    double y_prev_ = 0.0;
    double u_prev_;
    double u_prev2_;
};

class PfdlController : public ControllerParameters<PfdlEstimator, PfdlControlLaw> {
public:
    // Fails with OrderMismatch unless l_y == 0 and l_u >= 1.
    static std::expected<PfdlController, ConfigError> try_new(const Config& config);

    double update(double y, double yd);
    StepRecord update_logged(double y, double yd);
    void reset();

    PfdlSnapshot state() const;
    // Lengths are taken on trust; the next step checks what it reads.
    void set_state(const PfdlSnapshot& snapshot);
    void set_phi_hat(std::span<const double> phi);
    // Refuses an empty vector with PreconditionError, changing nothing.
    void set_initial_phi(std::span<const double> phi);

    const std::vector<double>& phi_hat() const { return estimator_.phi_hat(); }

private:
    struct Step {
        double u;
        double delta_y;
    };

    explicit PfdlController(const Config& config);
    Step step(double y, double yd);

    std::vector<double> u_hist_;
    double y_prev_ = 0.0;
    std::vector<double> delta_h_;
};

class FfdlController : public ControllerParameters<FfdlEstimator, FfdlControlLaw> {
public:
    // Fails with OrderMismatch when l_u == 0; any l_y is accepted.
    static std::expected<FfdlController, ConfigError> try_new(const Config& config);

    double update(double y, double yd);
    StepRecord update_logged(double y, double yd);
    // Keeps the parameters and rho_vector.
    void reset();

    FfdlSnapshot state() const;
    // Lengths are taken on trust; the next step checks what it reads.
    void set_state(const FfdlSnapshot& snapshot);
    void set_phi_hat(std::span<const double> phi);
    // Refuses an empty vector with PreconditionError, changing nothing.
    void set_initial_phi(std::span<const double> phi);
    // Installs a copy of rho, present even when rho is empty.
    void set_rho_vector(std::span<const double> rho);

    const std::vector<double>& phi_hat() const { return estimator_.phi_hat(); }
    const std::optional<std::vector<double>>& rho_vector() const { return law_.rho_vector(); }

private:
    struct Step {
        double u;
        double delta_y;
    };

    explicit FfdlController(const Config& config);
    Step step(double y, double yd);

    std::vector<double> y_hist_;
    std::vector<double> u_hist_;
    std::vector<double> delta_h_;
};

}  // namespace ovik::siso
