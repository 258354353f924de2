// JSON text for the page's replies: never throws, whatever the bytes.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace brm::shell {

// Compact JSON; invalid UTF-8 (names from the network, say) becomes U+FFFD.
std::string json_reply(const nlohmann::json& value);
// `text` as a JSON string.
std::string json_string_reply(std::string_view text);

}  // namespace brm::shell
