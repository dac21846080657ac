// Arbitrary bytes as a parameter file: every input must end in a Config or a Error,
// never in a crash, a hang, unbounded memory or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/parameter_file/yaml_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto result = ovik::config_from_yaml_text(text);
    // The display text is what a user sees, so it is built as well.
    if (!result) static_cast<void>(result.error().message());
    return 0;
}
