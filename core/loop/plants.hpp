#pragma once
// Plant models for a closed loop run entirely in C++: a polynomial NARX model, a linear state
// space and the path an input takes to them (a gain per channel, extra samples of dead time).
// Each computes in exactly the order of its Python twin in ovik.sim, so the loops agree bit for
// bit. Sizes are checked once, when a model is made; a step allocates nothing.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace ovik::loop {

// y_i(k+1) = Σ_t θ_t · Π_f values[place_f]: each term is θ, then times each factor in order, the
// terms added in order from 0.0. `values` is the outputs newest first (y(k) of every loop, then
// y(k−1), ...) followed by the inputs newest first, u(k) included.
class NarxPlant {
public:
    // coefficients[i][t] and places[i][t] are the coefficient and the factors' places of term t of
    // loop i's equation; y_past and u_past the past outputs and inputs, newest first and flat.
    static std::expected<NarxPlant, std::string> create(std::size_t loops,
                                                        const std::vector<std::vector<double>>& coefficients,
                                                        const std::vector<std::vector<std::vector<std::uint64_t>>>& places,
                                                        const std::vector<double>& y_past,
                                                        const std::vector<double>& u_past);

    std::size_t width() const noexcept { return loops_; }
    // y(k) of every loop.
    std::span<const double> output() const noexcept { return {values_.data(), loops_}; }
    // Applies u(k) (width() values) and computes y(k+1).
    void step(std::span<const double> u) noexcept;

private:
    NarxPlant() = default;

    std::size_t loops_ = 0;
    std::size_t outputs_length_ = 0;   // the past outputs' share of values_
    std::vector<double> values_;       // past outputs, then past inputs, newest first
    std::vector<double> coefficients_;  // every term's, loop by loop
    std::vector<std::size_t> term_ends_;    // per loop: where its terms end in coefficients_
    std::vector<std::size_t> factor_ends_;  // per term: where its factors end in places_
    std::vector<std::size_t> places_;
    std::vector<double> following_;
};

// x(k+1) = A x(k) + B u(k), y(k) = C x(k); every product of a row and a vector added from 0.0.
class LinearPlant {
public:
    // a, b and c by rows; the plant has as many inputs as outputs (b's columns, c's rows).
    static std::expected<LinearPlant, std::string> create(const std::vector<std::vector<double>>& a,
                                                          const std::vector<std::vector<double>>& b,
                                                          const std::vector<std::vector<double>>& c,
                                                          const std::vector<double>& x);

    std::size_t width() const noexcept { return width_; }
    std::span<const double> output() noexcept;
    void step(std::span<const double> u) noexcept;

private:
    LinearPlant() = default;

    std::size_t states_ = 0;
    std::size_t width_ = 0;
    std::vector<double> a_, b_, c_;  // row-major
    std::vector<double> x_, next_, y_;
};

// The input's way from the loop to the plant: stage by stage, the input times a gain per channel,
// then held back as many samples as the stage's pending inputs fill.
class InputPath {
public:
    // gains[s] has one factor per channel; pending[s] the inputs stage s has not yet passed on,
    // oldest first and flat (a multiple of the channels; empty for no dead time).
    static std::expected<InputPath, std::string> create(std::size_t width,
                                                        const std::vector<std::vector<double>>& gains,
                                                        const std::vector<std::vector<double>>& pending);

    // What the plant receives for the loop's input u; valid until the next call.
    std::span<const double> pass(std::span<const double> u) noexcept;

private:
    struct Stage {
        std::vector<double> gains;
        std::vector<double> pending;
        std::size_t next = 0;  // the oldest pending input's row
    };

    InputPath() = default;

    std::size_t width_ = 0;
    std::vector<Stage> stages_;
    std::vector<double> signal_;
};

}  // namespace ovik::loop
