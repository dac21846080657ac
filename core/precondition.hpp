#pragma once
// The check behind every PreconditionError.
#include "ovik/error.hpp"

namespace ovik {

// Throws PreconditionError with `what` unless `condition` holds.
inline void require(bool condition, const char* what) {
    if (!condition) throw PreconditionError(what);
}

}  // namespace ovik
