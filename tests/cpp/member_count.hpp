#pragma once
// The number of members of an aggregate, for tests that must notice a member added to a record.
#include <cstddef>

namespace ovik::test {

struct AnyMember {
    template <class T>
    operator T() const;  // NOLINT: converts to every member type, never called
};

// The most initialisers the record's braces accept.
template <class Record, class... Given>
consteval std::size_t member_count() {
    if constexpr (requires { Record{Given{}..., AnyMember{}}; }) {
        return member_count<Record, Given..., AnyMember>();
    } else {
        return sizeof...(Given);
    }
}

}  // namespace ovik::test
