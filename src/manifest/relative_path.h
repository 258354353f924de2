// The rule every relative path that crosses the network must pass.
#pragma once

#include <string_view>

namespace brm::files {

// True for a '/'-separated UTF-8 path that every Windows folder can hold: non-empty components of
// at most 255 UTF-16 units (30,000 in all), no ".", "..", trailing dot or space, no reserved
// device name, no control character and none of < > : " \ | ? *.
bool validate_relative_path(std::string_view path);

}  // namespace brm::files
