// Lowercase hexadecimal text of byte strings, as the identity file and device ids write them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "network/secure/bytes.h"

namespace brm::secure {

std::string to_hex(ByteView bytes);
// Digits of either case; an odd length or any other character gives nothing.
std::optional<Bytes> from_hex(std::string_view text);

}  // namespace brm::secure
