#pragma once
// A broken length precondition is not one of the defined errors: the core reports it with
// this exception type, checked before any state changes, so a failed step changes nothing.
#include <stdexcept>
#include <string>

namespace ovik {

class PreconditionError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Throws PreconditionError with `what` unless `condition` holds.
inline void require(bool condition, const char* what) {
    if (!condition) throw PreconditionError(what);
}

}  // namespace ovik
