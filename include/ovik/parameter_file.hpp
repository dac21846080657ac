#pragma once
// The YAML parameter file of the single-loop controllers: the same file the Python package
// reads with load_config_from_yaml. Keys are the names of ovik::siso::kConfigFields' file_key
// column; a missing key keeps its default, an unknown one is skipped unless the reading is
// strict.
#include <cstdint>
#include <expected>
#include <string_view>

#include "ovik/error.hpp"
#include "ovik/parameter_file_export.hpp"
#include "ovik/siso_config.hpp"

namespace ovik {

/// The file read when no path is given, in the working directory.
inline constexpr std::string_view kDefaultParameterFile = "config.yaml";

/// What a parameter file may ask for and hold. The file is treated as untrusted: an order sizes
/// the controller's histories, so a few bytes could otherwise ask for gigabytes. By default the
/// reading is as lenient as load_config_from_yaml's, on which stored files rely; kStrictReading
/// refuses what would otherwise run a plant on a default or on a NaN.
struct ParameterFileLimits {
    /// The largest pseudo-order (L_y, L_u) accepted; raise it for larger models. The Python
    /// package's load_config_from_yaml accepts every order.
    std::uint64_t max_order = 1000;
    /// Refuse a key the format does not know (a misspelt "rhoo" leaves rho at its default),
    /// naming it and the known key nearest to it, instead of skipping it.
    bool refuse_unknown_keys = false;
    /// Refuse a number that is not finite (.nan, .inf, or a decimal beyond a double's range);
    /// null, an absent bound, stays accepted for u_min and u_max.
    bool refuse_non_finite = false;
};

/// Both refusals of a strict reading, orders up to 1000:
/// `read_parameter_file(path, ovik::kStrictReading)`.
inline constexpr ParameterFileLimits kStrictReading{.refuse_unknown_keys = true, .refuse_non_finite = true};

/// The validated record of the YAML file at `path`. Every fault is an Error, of kind Yaml
/// unless the record read fails validate: a path that is not a regular file (refused before
/// it is read, so a FIFO cannot block), an unreadable file, a file over 1 MiB, invalid UTF-8,
/// bad YAML, a wrong type, a value out of range, an order above `limits.max_order`, and what
/// `limits` asks to refuse besides: an unknown key, a number that is not finite.
[[nodiscard]] OVIK_PARAMETER_FILE_EXPORT std::expected<siso::Config, Error> read_parameter_file(std::string_view path = kDefaultParameterFile,
                                                                     const ParameterFileLimits& limits = {});

/// The record a parameter file without any key gives: the compact form's defaults (orders 0
/// and 1), as load_config_from_yaml(False) returns them.
constexpr siso::Config default_parameters() { return siso::default_config(Form::Cfdl); }

}  // namespace ovik
