#pragma once
// Construction whose sizes come from a caller's record: a size that memory cannot hold is a
// defined error, not an exception.
#include <expected>
#include <new>
#include <stdexcept>

#include "ovik/error.hpp"

namespace ovik {

// The value `build()` makes, or OutOfMemory when its allocations fail or exceed what a vector
// can ever hold.
template <class Build>
auto allocated(Build build) -> std::expected<decltype(build()), Error> {
    try {
        return build();
    } catch (const std::bad_alloc&) {
        return std::unexpected(ErrorKind::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(ErrorKind::OutOfMemory);
    }
}

}  // namespace ovik
