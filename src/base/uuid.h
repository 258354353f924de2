// Random version-4 UUIDs and their text forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brm::base {

using Uuid = std::array<std::uint8_t, 16>;

// A fresh random version-4 UUID from the system's CSPRNG; none when the system has no random bytes.
std::optional<Uuid> make_uuid_v4();

// Hyphenated lower-case text, 36 characters.
std::string uuid_text(const Uuid& uuid);

// Accepts the hyphenated form, 32 plain hexadecimal digits, either of them in braces, or the hyphenated
// form after "urn:uuid:"; digits of either case.
std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace brm::base
