// Arbitrary bytes as a parameter file: every input must end in a Config or an Error,
// never in a crash, a hang, unbounded memory or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/parameter_file/yaml_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Both readings: the lenient one of the Python package and the strict one of the runner.
    for (const ovik::ParameterFileLimits& limits : {ovik::ParameterFileLimits{}, ovik::kStrictReading}) {
        const auto result = ovik::config_from_yaml_text(text, limits);
        // The texts are what a user sees, so they are built as well.
        if (!result) static_cast<void>(result.error().message() + result.error().description());
    }
    return 0;
}
