#pragma once
// Not the API: a part the single-loop controllers of ovik/siso.hpp hold by value. Control laws of
// the partial and full forms. Histories are newest first: element 0 is the value at k-1.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ovik/siso_config.hpp"

namespace ovik::siso::detail {

class PfdlControlLaw {
public:
    explicit PfdlControlLaw(const Config& config) : config_(config) {}

    Config& config() { return config_; }
    const Config& config() const { return config_; }

    double compute(std::span<const double> phi, std::span<const double> u_hist, double y, double yd) const;

private:
    Config config_;
};

class FfdlControlLaw {
public:
    explicit FfdlControlLaw(const Config& config) : config_(config) {}

    Config& config() { return config_; }
    const Config& config() const { return config_; }
    // One step factor per estimate component; absent means the scalar rho.
    const std::optional<std::vector<double>>& rho_vector() const { return rho_vector_; }
    void set_rho_vector(std::optional<std::vector<double>> rho_vector) { rho_vector_ = std::move(rho_vector); }

    double compute(std::span<const double> phi, std::span<const double> y_hist, std::span<const double> u_hist,
                   double y, double yd) const;

private:
    Config config_;
    std::optional<std::vector<double>> rho_vector_;
};

}  // namespace ovik::siso::detail
