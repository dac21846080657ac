#pragma once
// The known parameter-file key a misspelt one most likely meant.
#include <string_view>

namespace ovik {

// The file key of siso::kConfigFields closest to `key` by edit distance, where a change of
// letter case alone costs half an edit ("ETA" is nearer "eta" than "L_y"); the table's earlier
// key on a tie. Time grows linearly with the key's length, memory not at all.
std::string_view nearest_file_key(std::string_view key) noexcept;

}  // namespace ovik
