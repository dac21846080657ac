#pragma once
// Reading the parameter file's text into a validated Config.
#include <expected>
#include <string_view>

#include "ovik/error.hpp"
#include "ovik/parameter_file.hpp"
#include "ovik/siso_config.hpp"

namespace ovik {

// Checks that `text` is UTF-8, maps its one YAML document onto the record (missing keys keep
// their defaults) and validates the result. The text is treated as untrusted: every fault is
// an Error, and work and memory stay bounded by its size. `limits` says which orders, keys and
// values are refused.
std::expected<siso::Config, Error> config_from_yaml_text(std::string_view text, const ParameterFileLimits& limits = {});

// The error of a parameter file that could not be read: `shown` says why in the display text,
// `english` in the description.
Error yaml_read_error(std::string_view shown, std::string_view english);

}  // namespace ovik
