#pragma once
// Arrays of doubles reached through the buffer protocol: a numpy float64 array (or any
// C-contiguous buffer of format 'd') read or written in place, without a copy per item.
#include <Python.h>

#include <span>

#include "bindings/frame/arguments.hpp"

namespace ovik::py {

// Holds the buffer of one argument from a successful `acquire` until destruction.
class DoubleBuffer {
public:
    DoubleBuffer() = default;
    DoubleBuffer(const DoubleBuffer&) = delete;
    DoubleBuffer& operator=(const DoubleBuffer&) = delete;
    ~DoubleBuffer();

    // Takes the argument's buffer (writable when asked); on failure sets a TypeError naming the
    // argument and returns false. `none_is_empty` lets None stand for no values.
    bool acquire(Argument arg, bool writable, bool none_is_empty = false);

    std::span<double> values() const noexcept { return values_; }

private:
    Py_buffer view_{};
    bool held_ = false;
    std::span<double> values_;
};

}  // namespace ovik::py
