// The multi-loop step's matrix kernels, on the linear algebra the library is built with.
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/mimo/kernels.hpp"

namespace ovik::mimo::detail {
namespace {

using Matrix = Eigen::MatrixXd;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The comma initialiser fills row by row, so a and b form the top row even though Eigen stores the
// matrix by columns.
Matrix mat2(double a, double b, double c, double d) {
    Matrix m(2, 2);
    m << a, b, c, d;
    return m;
}

Matrix scaled_identity(Eigen::Index n, double value) { return value * Matrix::Identity(n, n); }

// The kernel works in place: it overwrites m with reset when the norm leaves the band and
// otherwise leaves m alone. Both edges belong to the band. A NaN norm keeps the matrix, while an
// infinite one counts as too large.
TEST(CheckMatrixReset, KeepsTheBandsEdgesAndNaN) {
    const Matrix reset = scaled_identity(2, 0.5);
    struct Case {
        const char* name;
        Matrix m;
        double m_upper, m_lower;
        bool replaced;
    };
    // The norm is the root of the summed squares: diag(3, 4) gives sqrt(9 + 16) = 5, which a
    // double holds exactly, so the edge rows really sit on the edge.
    const Case cases[] = {
        {"norm exactly m_upper", mat2(3.0, 0.0, 0.0, 4.0), 5.0, 1.0, false},
        {"norm just above m_upper", mat2(3.0, 0.0, 0.0, 4.000001), 5.0, 1.0, true},
        {"norm exactly m_lower", mat2(3.0, 0.0, 0.0, 4.0), 10.0, 5.0, false},
        {"norm just below m_lower", mat2(3.0, 0.0, 0.0, 3.999999), 10.0, 5.0, true},
        {"NaN norm", mat2(kNaN, 0.0, 0.0, 1.0), 5.0, 1.0, false},
        {"infinite norm", mat2(INFINITY, 0.0, 0.0, 1.0), 5.0, 1.0, true},
    };
    for (const Case& test : cases) {
        Matrix m = test.m;
        check_matrix_reset(m, reset, test.m_upper, test.m_lower);
        const Matrix& expected = test.replaced ? reset : test.m;
        // NaN is unequal to itself, so a plain comparison would reject the kept NaN matrix. A pair
        // of NaN entries therefore counts as a match.
        const bool same = ((m.array() == expected.array()) || (m.array().isNaN() && expected.array().isNaN())).all();
        EXPECT_TRUE(same) << test.name;
    }
}

TEST(Determinant, ClosedFormsAgreeWithTheFactorisation) {
    // A block-diagonal embedding with an identity block has the same determinant but goes
    // through the factorisation.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> entry(-2.0, 2.0);
    Matrix workspace;
    for (Eigen::Index n : {1, 2, 3}) {
        for (int trial = 0; trial < 50; ++trial) {
            Matrix small = Matrix::NullaryExpr(n, n, [&] { return entry(random); });
            Matrix embedded = Matrix::Identity(n + 2, n + 2);
            embedded.topLeftCorner(n, n) = small;
            const double closed = determinant(small, workspace);
            // The tolerance is absolute near zero and grows with the determinant, since rounding
            // error scales with the size of the products.
            EXPECT_NEAR(determinant(embedded, workspace), closed, 1e-12 * (1.0 + std::abs(closed)));
        }
    }
}

TEST(Determinant, KnownValues) {
    // Expanding along the first row gives D(n) = 2 D(n-1) - D(n-2). From D(1) = 2 and D(2) = 3
    // follow 4, 5 and 6, hence n + 1.
    auto tridiagonal = [](Eigen::Index n) {
        Matrix m = 2.0 * Matrix::Identity(n, n);
        for (Eigen::Index i = 0; i + 1 < n; ++i) m(i, i + 1) = m(i + 1, i) = -1.0;
        return m;
    };
    Matrix swapped = Matrix::Identity(4, 4);
    swapped.row(0).swap(swapped.row(3));
    Matrix cyclic = Matrix::Zero(5, 5);  // a 5-cycle is an even permutation
    // Five factors of 3 and a positive sign give 243.
    for (Eigen::Index i = 0; i < 5; ++i) cyclic(i, (i + 1) % 5) = 3.0;
    Matrix singular = tridiagonal(5);
    singular.row(4) = singular.row(1);
    Matrix zero_column = tridiagonal(4);
    zero_column.col(2).setZero();

    struct Case {
        const char* name;
        Matrix m;
        double det;
    };
    const Case cases[] = {
        {"empty", Matrix(0, 0), 1.0},
        {"1x1", Matrix::Constant(1, 1, -3.5), -3.5},
        {"2x2", mat2(1.0, 2.0, 3.0, 4.0), -2.0},
        {"tridiagonal 4x4", tridiagonal(4), 5.0},
        {"tridiagonal 5x5", tridiagonal(5), 6.0},
        {"odd row swap 4x4", swapped, -1.0},
        {"scaled 5-cycle", cyclic, 243.0},
        {"equal rows 5x5", singular, 0.0},
        {"zero column 4x4", zero_column, 0.0},
    };
    // One workspace serves sizes from 0 to 5 in mixed order, so leftovers of an earlier call must
    // not affect the next.
    Matrix workspace;
    for (const Case& test : cases) EXPECT_NEAR(determinant(test.m, workspace), test.det, 1e-12) << test.name;

    Matrix random_6(6, 6);
    // Sines fill the matrix reproducibly without a generator; Eigen's own pivoted LU supplies the
    // reference value.
    for (Eigen::Index k = 0; k < random_6.size(); ++k) random_6.data()[k] = std::sin(static_cast<double>(k + 1) * 1.7);
    EXPECT_NEAR(determinant(random_6, workspace), random_6.partialPivLu().determinant(), 1e-12);
}

TEST(SignsDiffer, ReadsTheSignBitAndNaNDiffersFromEverything) {
    struct Case {
        double a, b;
        bool differ;
    };
    const Case cases[] = {
        {1.0, 2.0, false},  {0.0, 1.0, false},  {-0.0, 1.0, true},  {-0.0, -1.0, false},
        {-2.0, 3.0, true},  {kNaN, 1.0, true},  {1.0, kNaN, true},  {kNaN, kNaN, true},
    };
    // The sign bit decides, so -0.0 differs from 1.0 but matches -1.0. NaN differs even from
    // itself.
    for (const Case& test : cases) EXPECT_EQ(signs_differ(test.a, test.b), test.differ) << test.a << " " << test.b;
}

}  // namespace
}  // namespace ovik::mimo::detail
