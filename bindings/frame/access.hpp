#pragma once
// The per-object access flag: a call that reads an object holds shared access to it, a call that
// changes it exclusive access, and a call that finds the flag taken raises instead of waiting.
#include <atomic>
#include <cstdint>

namespace ovik::py {

// One counter per object: 0 free, n > 0 shared holders, kExclusive an exclusive holder.
// Every call holds the interpreter lock from start to end and no Python code runs between a
// flag's test and its update, so a conflict can only come from re-entry or a thread switch
// inside a call's Python hooks: relaxed loads and stores suffice, no locked instruction.
class AccessFlag {
public:
    static constexpr std::uint32_t kExclusive = UINT32_MAX;
    std::atomic<std::uint32_t> state{0};
};

enum class AccessMode { Shared, Exclusive };
// What a conflict raises: the RuntimeError of a method, or the internal error where the caller
// has no way to hold the object (the tuning functions).
enum class AccessConflict { RuntimeError, InternalError };

void raise_access_conflict(AccessMode wanted, AccessConflict on_conflict);

// Holds the flag in `Mode` from construction to destruction; false when it was taken, with the
// conflict's exception set.
template <AccessMode Mode>
class Access {
public:
    explicit Access(AccessFlag& flag, AccessConflict on_conflict = AccessConflict::RuntimeError) : flag_(flag) {
        const std::uint32_t current = flag_.state.load(std::memory_order_relaxed);
        if constexpr (Mode == AccessMode::Shared) {
            held_ = current < AccessFlag::kExclusive - 1;
            if (held_) flag_.state.store(current + 1, std::memory_order_relaxed);
        } else {
            held_ = current == 0;
            if (held_) flag_.state.store(AccessFlag::kExclusive, std::memory_order_relaxed);
        }
        if (!held_) raise_access_conflict(Mode, on_conflict);
    }
    ~Access() {
        if (!held_) return;
        if constexpr (Mode == AccessMode::Shared) {
            flag_.state.store(flag_.state.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        } else {
            flag_.state.store(0, std::memory_order_relaxed);
        }
    }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    explicit operator bool() const { return held_; }

private:
    AccessFlag& flag_;
    bool held_;
};

using SharedAccess = Access<AccessMode::Shared>;
using ExclusiveAccess = Access<AccessMode::Exclusive>;

}  // namespace ovik::py
