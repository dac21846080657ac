#pragma once
// The defined errors of every part of the library: one kind per refusal, each with its fixed
// display text. Functions that can refuse return std::expected<T, ovik::Error>.
#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "ovik/siso_export.hpp"

// Every refusal is returned as a std::expected. libstdc++ offers it only to compilers that
// announce C++20 concepts in full (__cpp_concepts 202002), which clang 16 with libstdc++ 12 does
// not: say so, rather than let the first use fail.
#ifndef __cpp_lib_expected
#error "ovik needs std::expected (C++23): compile with -std=c++23 (clang 16: -std=c++2b) and a standard library that offers it (GCC 12 or later with libstdc++; clang 16 or later with libc++)"
#endif

/// The library's names: the controllers' form rules, errors and parameter file; the controllers
/// themselves live in ovik::siso (single loop) and ovik::mimo (multi-loop).
namespace ovik {

/// Why a request was refused.
enum class ErrorKind {
    EtaOutOfRange,           ///< eta must satisfy 0 < eta <= 2
    MuNotPositive,           ///< mu must be positive
    RhoOutOfRange,           ///< rho must satisfy 0 < rho <= 1
    LambdaNotPositive,       ///< lambda must be positive
    EpsNotPositive,          ///< eps must be positive
    OrderMismatch,           ///< the pseudo-orders do not suit the controller's form
    UMinAboveUMax,           ///< u_min must not exceed u_max
    MUpperNotPositive,       ///< m_upper must be positive
    MLowerNotPositive,       ///< m_lower must be positive
    MLowerAboveMUpper,       ///< m_lower must not exceed m_upper
    UnsupportedTuningOrder,  ///< the tuning rule does not support the controller's pseudo-orders
    InvalidTuningParameter,  ///< a tuning parameter is out of its range
    SizeMismatch,            ///< a vector or matrix does not fit the controller's dimension or pseudo-orders
    Yaml,                    ///< the parameter file cannot be used
    OutOfMemory,             ///< the sizes asked for do not fit in memory
};

/// The fixed display text of an error kind (the text the Python classes raise); a Yaml error
/// appends its detail to it. Empty for a value outside the enumeration.
OVIK_SISO_EXPORT std::string_view fixed_text(ErrorKind kind) noexcept;

/// The kind's name as written in C++ ("SizeMismatch"); empty outside the enumeration.
OVIK_SISO_EXPORT std::string_view to_string(ErrorKind kind) noexcept;

/// A refusal: its kind, for Yaml what went wrong in the parameter file, and in English the
/// values that broke the rule.
class Error {
public:
    /// A refusal of `kind` described by its rule alone.
    Error(ErrorKind kind) : kind_(kind) {}  // NOLINT: a kind converts implicitly into its error
    /// A refusal of `kind` whose description adds `context`, the values that broke the rule.
    Error(ErrorKind kind, std::string context) : kind_(kind), context_(std::move(context)) {}
    /// A parameter-file error whose display text ends with `detail`, and whose description
    /// adds `context`.
    static Error yaml(std::string detail, std::string context) {
        Error error(ErrorKind::Yaml, std::move(context));
        error.detail_ = std::move(detail);
        return error;
    }

    /// Why the request was refused.
    ErrorKind kind() const noexcept { return kind_; }
    /// For Yaml, what went wrong in the parameter file (the end of message()); empty otherwise.
    const std::string& detail() const noexcept { return detail_; }
    /// The display text: the kind's fixed text followed by the detail. The Python classes raise
    /// exactly this text.
    std::string message() const { return std::string(fixed_text(kind_)) + detail_; }
    /// In English, for logs and people: the kind's name, its rule and the values that broke it,
    /// e.g. "SizeMismatch: a vector or matrix does not fit the controller: phi has 2 values, 3
    /// expected".
    OVIK_SISO_EXPORT std::string description() const;

    /// The same kind and display text; the description's values are not compared.
    friend bool operator==(const Error& a, const Error& b) noexcept {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    ErrorKind kind_;
    std::string detail_;
    std::string context_;
};

/// Not a defined error: a step or setter was called with inputs whose sizes break its stated
/// precondition. Thrown before any state changes, so a failed call changes nothing.
class OVIK_SISO_EXPORT PreconditionError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace ovik
