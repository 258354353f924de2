// Byte buffers as the secure channel passes them around.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace brm::secure {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace brm::secure
