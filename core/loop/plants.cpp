/*
 * Builds the plant models and the input path, and advances them by one sample at a time. Each
 * create compares the sizes it is given and returns a message at the first mismatch, which lets
 * the noexcept steps index flat arrays without checks. Within a sample the loop reads output(),
 * sends its input through pass() and hands the result to step(), which moves the model on to the
 * next sample. History, state and scratch rows are members, so a returned span points into the
 * object and later calls overwrite it.
 */
#include "core/loop/plants.hpp"

#include <algorithm>

namespace ovik::loop {
namespace {

std::unexpected<std::string> refused(const std::string& argument, const std::string& what) {
    return std::unexpected(argument + " " + what);
}

// The product of a row and a vector, added from 0.0 in order.
double dot(const double* row, const double* vector, std::size_t n) noexcept {
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) total += row[i] * vector[i];
    return total;
}

// Rows of `columns` values each, flattened; an error naming `argument` when a row differs.
std::expected<std::vector<double>, std::string> flat_rows(const std::vector<std::vector<double>>& rows,
                                                          std::size_t count, std::size_t columns,
                                                          const std::string& argument) {
    // The count is compared before anything else because the loop below indexes rows up to count.
    if (rows.size() != count) {
        return refused(argument, "has " + std::to_string(rows.size()) + " rows, expected " + std::to_string(count));
    }
    std::vector<double> flat;
    flat.reserve(count * columns);
    for (std::size_t i = 0; i < count; ++i) {
        if (rows[i].size() != columns) {
            return refused(argument, "row " + std::to_string(i) + " has " + std::to_string(rows[i].size()) +
                                         " values, expected " + std::to_string(columns));
        }
        flat.insert(flat.end(), rows[i].begin(), rows[i].end());
    }
    return flat;
}

}  // namespace

std::expected<NarxPlant, std::string> NarxPlant::create(
    std::size_t loops, const std::vector<std::vector<double>>& coefficients,
    const std::vector<std::vector<std::vector<std::uint64_t>>>& places, const std::vector<double>& y_past,
    const std::vector<double>& u_past) {
    if (loops == 0) return refused("loops", "must be at least 1");
    // At least one full row is needed, since output() reads the first `loops` values. With loops =
    // 2, lengths 2 and 4 are accepted, 0 and 3 refused.
    if (y_past.empty() || y_past.size() % loops != 0) {
        return refused("y_past", "must hold a positive multiple of loops values, got " + std::to_string(y_past.size()));
    }
    if (u_past.empty() || u_past.size() % loops != 0) {
        return refused("u_past", "must hold a positive multiple of loops values, got " + std::to_string(u_past.size()));
    }
    if (coefficients.size() != loops) return refused("coefficients", "must have one equation per loop");
    if (places.size() != loops) return refused("places", "must have one equation per loop");
    NarxPlant plant;
    plant.loops_ = loops;
    plant.outputs_length_ = y_past.size();
    // With 2 loops, 4 past outputs and 2 past inputs, places 0 to 3 are outputs and 4 to 5 inputs.
    // During a step place 4 means u(k) of loop 0, because the new input is stored before the terms
    // are evaluated.
    plant.values_ = y_past;
    plant.values_.insert(plant.values_.end(), u_past.begin(), u_past.end());
    for (std::size_t i = 0; i < loops; ++i) {
        if (places[i].size() != coefficients[i].size()) {
            return refused("places", "must have as many terms as coefficients in equation " + std::to_string(i));
        }
        // The nested lists become flat arrays with running end positions. If equation 0 has terms
        // of 1 and 2 factors and equation 1 has one term without factors, factor_ends_ is {1, 3,
        // 3} and term_ends_ is {2, 3}.
        for (std::size_t t = 0; t < coefficients[i].size(); ++t) {
            for (const std::uint64_t place : places[i][t]) {
                // step() reads values_ at these places unchecked, so this is where they are
                // bounded. Comparing before the cast also means that the narrowing to size_t
                // cannot change the number.
                if (place >= plant.values_.size()) {
                    return refused("places", "names value " + std::to_string(place) + " of " +
                                                 std::to_string(plant.values_.size()));
                }
                plant.places_.push_back(static_cast<std::size_t>(place));
            }
            plant.coefficients_.push_back(coefficients[i][t]);
            plant.factor_ends_.push_back(plant.places_.size());
        }
        plant.term_ends_.push_back(plant.coefficients_.size());
    }
    plant.following_.resize(loops);
    return plant;
}

void NarxPlant::step(std::span<const double> u) noexcept {
    // u(k) becomes the newest input, y(k+1) the newest output; the oldest of each drops out.
    double* const inputs = values_.data() + outputs_length_;
    // The ranges overlap and the destination lies later, so the copy has to run from the back.
    // With one loop, inputs {5, 4} and u = 6 become {6, 5}; with a single past row nothing is
    // shifted and u replaces it.
    std::copy_backward(inputs, values_.data() + values_.size() - loops_, values_.data() + values_.size());
    std::copy(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(loops_), inputs);
    // Both counters run on across the equations and are not reset, since the stored ends are
    // cumulative. A term without factors adds its bare coefficient, and an equation without terms
    // gives 0.
    std::size_t term = 0;
    std::size_t factor = 0;
    for (std::size_t i = 0; i < loops_; ++i) {
        double total = 0.0;
        for (; term < term_ends_[i]; ++term) {
            double product = coefficients_[term];
            for (; factor < factor_ends_[term]; ++factor) product = product * values_[places_[factor]];
            total = total + product;
        }
        // Kept apart from values_ until all equations are done, because the later ones still have
        // to read y(k) and not y(k+1).
        following_[i] = total;
    }
    std::copy_backward(values_.data(), values_.data() + outputs_length_ - loops_, values_.data() + outputs_length_);
    std::copy(following_.begin(), following_.end(), values_.begin());
}

std::expected<LinearPlant, std::string> LinearPlant::create(const std::vector<std::vector<double>>& a,
                                                            const std::vector<std::vector<double>>& b,
                                                            const std::vector<std::vector<double>>& c,
                                                            const std::vector<double>& x) {
    // The dimensions come from x and from the rows of c. Three states and two rows of c require a
    // to be 3 by 3, b 3 by 2 and c 2 by 3.
    const std::size_t states = x.size();
    const std::size_t width = c.size();
    if (width == 0) return refused("c", "must have at least one row");
    LinearPlant plant;
    auto a_flat = flat_rows(a, states, states, "a");
    if (!a_flat) return std::unexpected(a_flat.error());
    auto b_flat = flat_rows(b, states, width, "b");
    if (!b_flat) return std::unexpected(b_flat.error());
    auto c_flat = flat_rows(c, width, states, "c");
    if (!c_flat) return std::unexpected(c_flat.error());
    plant.states_ = states;
    plant.width_ = width;
    plant.a_ = std::move(*a_flat);
    plant.b_ = std::move(*b_flat);
    plant.c_ = std::move(*c_flat);
    plant.x_ = x;
    plant.next_.resize(states);
    plant.y_.resize(width);
    return plant;
}

std::span<const double> LinearPlant::output() noexcept {
    // Computed from the present state without changing it, so a repeated call before the next step
    // gives the same values.
    for (std::size_t i = 0; i < width_; ++i) y_[i] = dot(&c_[i * states_], x_.data(), states_);
    return y_;
}

void LinearPlant::step(std::span<const double> u) noexcept {
    for (std::size_t i = 0; i < states_; ++i) {
        // Each row needs the whole of x(k), so the new state is built in next_. The two products
        // are summed separately and then added; merging them into one running sum could change the
        // rounding.
        next_[i] = dot(&a_[i * states_], x_.data(), states_) + dot(&b_[i * width_], u.data(), width_);
    }
    // Exchanges the buffers without copying or allocating; the old state becomes the next step's
    // scratch space.
    x_.swap(next_);
}

std::expected<InputPath, std::string> InputPath::create(std::size_t width,
                                                        const std::vector<std::vector<double>>& gains,
                                                        const std::vector<std::vector<double>>& pending) {
    if (width == 0) return refused("width", "must be at least 1");
    // Both lists may be empty: a path without stages hands the input on unchanged.
    if (pending.size() != gains.size()) return refused("pending", "must have one entry per stage of gains");
    InputPath path;
    path.width_ = width;
    for (std::size_t s = 0; s < gains.size(); ++s) {
        if (gains[s].size() != width) {
            return refused("gains", "stage " + std::to_string(s) + " has " + std::to_string(gains[s].size()) +
                                        " factors, expected " + std::to_string(width));
        }
        // An empty list passes this test and means no dead time; otherwise the length divided by
        // width is the delay in samples.
        if (pending[s].size() % width != 0) {
            return refused("pending", "stage " + std::to_string(s) + " has " + std::to_string(pending[s].size()) +
                                          " values, not a multiple of " + std::to_string(width));
        }
        path.stages_.push_back({gains[s], pending[s]});
    }
    path.signal_.resize(width);
    return path;
}

std::span<const double> InputPath::pass(std::span<const double> u) noexcept {
    std::copy(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(width_), signal_.begin());
    for (Stage& stage : stages_) {
        // The gain is applied before the wait, so stored inputs are already scaled. The pending
        // values given to create therefore leave this stage without its gain.
        for (std::size_t i = 0; i < width_; ++i) signal_[i] = stage.gains[i] * signal_[i];
        if (stage.pending.empty()) continue;
        double* const oldest = stage.pending.data() + stage.next * width_;
        // The swap takes out the oldest row and puts the new input in its slot, making pending a
        // ring. With width 1, gain 1 and pending {1, 2}, the inputs 3, 4, 5 come out as 1, 2, 3.
        for (std::size_t i = 0; i < width_; ++i) std::swap(oldest[i], signal_[i]);
        // Returns to row 0 once the row just used was the last one.
        stage.next = (stage.next + 1) * width_ == stage.pending.size() ? 0 : stage.next + 1;
    }
    return signal_;
}

}  // namespace ovik::loop
