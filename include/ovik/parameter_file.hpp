#pragma once
// The YAML parameter file of the single-loop controllers: the same file the Python package
// reads with load_config_from_yaml. Keys are the names of ovik::siso::kConfigFields' file_key
// column; a missing key keeps its default, an unknown one is skipped.
#include <expected>
#include <string_view>

#include "ovik/error.hpp"
#include "ovik/siso_config.hpp"

namespace ovik {

// The validated record of the YAML file at `path`. Every fault (unreadable file, a file over
// 1 MiB, invalid UTF-8, bad YAML, a wrong type, a value out of range) is an Error, of kind
// Yaml unless the record read fails validate. The text is treated as untrusted.
std::expected<siso::Config, Error> read_parameter_file(std::string_view path = "config.yaml");

// The record a parameter file without any key gives: every default.
constexpr siso::Config default_parameters() { return siso::Config{}; }

}  // namespace ovik
