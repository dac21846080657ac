#pragma once
// The parameter values the Python classes pass when only dim is given.
#include "core/mimo/config.hpp"

namespace ovik::mimo::testing {

inline MimoConfig python_defaults(std::size_t dim, MimoForm form) {
    const std::size_t l_y = form == MimoForm::Ffdl ? 1 : 0;
    const std::size_t l_u = form == MimoForm::Cfdl ? 1 : 2;
    return MimoConfig{dim, 1.0, 1.0, 0.5, 0.02, 1e-5, l_y, l_u, 0.5, 0.0, 1e6, 1e-6};
}

}  // namespace ovik::mimo::testing
