#include "core/parameter_file/nearest_key.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "ovik/siso_config.hpp"

namespace ovik {

namespace {

// The longest known key ("initial_phi") plus one, the length of a row of the distance table.
constexpr std::size_t kRowLength = 12;
static_assert(std::ranges::all_of(siso::kConfigFields, [](const siso::ConfigField& f) { return f.file_key.size() < kRowLength; }),
              "a file key is longer than the distance table's row");

constexpr char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits count 2, a change of case alone 1.
constexpr std::size_t substitution_cost(char a, char b) noexcept {
    if (a == b) return 0;
    return lower(a) == lower(b) ? 1 : 2;
}

// The weighted Levenshtein distance, one row of the table kept: the rows run over `key`, so
// a long key costs time, not memory.
std::size_t distance(std::string_view key, std::string_view known) noexcept {
    std::array<std::size_t, kRowLength> row{};
    for (std::size_t j = 0; j <= known.size(); ++j) row[j] = 2 * j;
    for (std::size_t i = 0; i < key.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = 2 * (i + 1);
        for (std::size_t j = 1; j <= known.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({above + 2, row[j - 1] + 2, diagonal + substitution_cost(key[i], known[j - 1])});
            diagonal = above;
        }
    }
    return row[known.size()];
}

}  // namespace

std::string_view nearest_file_key(std::string_view key) noexcept {
    std::string_view nearest;
    std::size_t best = 0;
    for (const siso::ConfigField& field : siso::kConfigFields) {
        const std::size_t d = distance(key, field.file_key);
        if (nearest.empty() || d < best) {
            nearest = field.file_key;
            best = d;
        }
    }
    return nearest;
}

}  // namespace ovik
