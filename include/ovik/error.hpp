#pragma once
// The defined errors of every part of the library: one kind per refusal, each with its fixed
// display text. Functions that can refuse return std::expected<T, ovik::Error>.
#include <stdexcept>
#include <string>
#include <string_view>

namespace ovik {

// Why a request was refused.
enum class ErrorKind {
    EtaOutOfRange,
    MuNotPositive,
    RhoOutOfRange,
    LambdaNotPositive,
    EpsNotPositive,
    OrderMismatch,
    UMinAboveUMax,
    MUpperNotPositive,
    MLowerNotPositive,
    MLowerAboveMUpper,
    UnsupportedTuningOrder,
    InvalidTuningParameter,
    SizeMismatch,
    Yaml,
    OutOfMemory,
};

// The fixed display text of an error kind; a Yaml error appends its detail to it.
std::string_view fixed_text(ErrorKind kind) noexcept;

// A refusal: its kind and, for Yaml only, what went wrong in the parameter file.
class Error {
public:
    Error(ErrorKind kind) : kind_(kind) {}  // NOLINT: a kind converts implicitly into its error
    // A parameter-file error whose display text ends with `detail`.
    static Error yaml(std::string detail) { return Error(ErrorKind::Yaml, std::move(detail)); }

    ErrorKind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    // The display text: the kind's fixed text followed by the detail.
    std::string message() const { return std::string(fixed_text(kind_)) + detail_; }
    friend bool operator==(const Error&, const Error&) = default;

private:
    Error(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    ErrorKind kind_;
    std::string detail_;
};

// Not a defined error: a step or setter was called with inputs whose sizes break its stated
// precondition. Thrown before any state changes, so a failed call changes nothing.
class PreconditionError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace ovik
