#pragma once
// The dense matrix through which a caller reads and writes the multi-loop estimate layers.
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace ovik::mimo {

/// A matrix of doubles stored column by column, as the controllers hold their layers.
class Matrix {
public:
    /// The empty 0 x 0 matrix.
    Matrix() = default;
    /// rows x cols entries, each `value`. When rows * cols overflows, the vector refuses the
    /// size (std::length_error, or the standard library's abort without exceptions).
    Matrix(std::size_t rows, std::size_t cols, double value = 0.0)
        : rows_(rows), cols_(cols), values_(checked_size(rows, cols), value) {}
    /// `value` times the n x n identity.
    static Matrix identity(std::size_t n, double value = 1.0) {
        Matrix m(n, n);
        for (std::size_t i = 0; i < n; ++i) m(i, i) = value;
        return m;
    }

    /// The number of rows, of columns, and of entries.
    std::size_t rows() const noexcept { return rows_; }
    /// \copydoc rows
    std::size_t cols() const noexcept { return cols_; }
    /// \copydoc rows
    std::size_t size() const noexcept { return values_.size(); }

    /// The entry in `row` and `col`; both must be inside the matrix.
    double& operator()(std::size_t row, std::size_t col) noexcept { return values_[row + col * rows_]; }
    /// \copydoc operator()(std::size_t,std::size_t)
    double operator()(std::size_t row, std::size_t col) const noexcept { return values_[row + col * rows_]; }

    /// Every entry, column after column.
    std::span<double> values() noexcept { return values_; }
    /// \copydoc values()
    std::span<const double> values() const noexcept { return values_; }

    /// Equal shapes and equal entries (a NaN equals nothing).
    friend bool operator==(const Matrix&, const Matrix&) = default;

private:
    // An overflowing product becomes a size no vector holds, so that the vector refuses it: the
    // header throws nothing itself and compiles without exceptions.
    static constexpr std::size_t checked_size(std::size_t rows, std::size_t cols) noexcept {
        constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max();
        return cols != 0 && rows > kLargest / cols ? kLargest : rows * cols;
    }

    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::vector<double> values_;
};

}  // namespace ovik::mimo
