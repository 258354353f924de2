/*
 * Makes random version-4 UUIDs and converts them to and from text. make_uuid_v4 fills 16 bytes
 * from the OS random source and stamps the version and variant bits. uuid_text writes lower-case
 * hex with hyphens. parse_uuid strips a prefix or braces, then picks the parse by length.
 */
#include "base/uuid.h"

#include <span>

#include "base/os_random.h"

namespace brm::base {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads two hex digits per byte, requiring a hyphen before bytes 4, 6, 8 and 10 when asked
// (8-4-4-4-12); leftover characters fail.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphens) {
  Uuid out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (at >= text.size() || text[at] != '-') return std::nullopt;
      ++at;
    }
    if (at + 2 > text.size()) return std::nullopt;
    const int high = hex_value(text[at]), low = hex_value(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
    at += 2;
  }
  if (at != text.size()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Uuid> make_uuid_v4() {
  Uuid uuid{};
  if (!fill_os_random(std::span<unsigned char>(uuid.data(), uuid.size()))) return std::nullopt;
  // Top nibble of byte 6 becomes 4, e.g. 0xa7 -> 0x47.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x40);
  // Top two bits of byte 8 become 10, e.g. 0xff -> 0xbf.
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
  return uuid;
}

std::string uuid_text(const Uuid& uuid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[uuid[i] >> 4]);
    text.push_back(kDigits[uuid[i] & 0x0f]);
  }
  return text;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  // After the URN prefix only the hyphenated form parses; braces are not stripped there.
  if (text.starts_with(kUrn)) return parse_digits(text.substr(kUrn.size()), true);
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 32) return parse_digits(text, false);
  return std::nullopt;
}

}  // namespace brm::base
