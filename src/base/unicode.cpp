/*
 * Converts between UTF-8, UTF-16 (also as wchar_t on Windows) and code points. next_code_point
 * decodes one well-formed UTF-8 sequence, and decode_utf8 runs it over a whole text and feeds each
 * code point to a sink; utf8_to_16 uses that sink to emit units and surrogate pairs. In the other
 * direction, append_utf8 encodes one scalar value. Because it refuses surrogates and values above
 * U+10FFFF, the same check rejects lone UTF-16 surrogates and bad code points.
 */
#include "base/unicode.h"

#include <cstdint>
#include <optional>

namespace brm::base {
namespace {

constexpr bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Decodes the code point at `pos` and advances it; nullopt on any ill-formed
// sequence. The second-byte bounds follow the well-formed table of UTF-8, which
// refuses overlong forms, surrogates and values above U+10FFFF.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length;
  char32_t value;
  // Only the second byte gets tighter bounds; later continuation bytes always take 0x80 to 0xBF.
  std::uint8_t low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, so two-byte leads begin at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // After E0, a second byte of 80 to 9F would encode a value below U+0800; after ED, A0 to BF
    // would give the surrogates D800 to DFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    // After F0, 80 to 8F would encode a value below U+10000; after F4, 90 to BF would go past
    // U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is refused before any continuation byte is read;
  // callers guarantee pos is inside the text.
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    std::uint8_t next = byte(pos + i);
    if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return std::nullopt;
    // For E2 82 AC, value starts at 0x02, becomes 0x82 and then 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  pos += length;
  return value;
}

bool append_utf8(std::string& out, char32_t c) {
  // Refusing surrogates here is what makes utf16_to_8 reject an unpaired surrogate and
  // code_points_to_utf8 reject one given directly.
  if (is_surrogate(c) || c > 0x10FFFF) return false;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return true;
}

// Hands each code point to `sink`; the error names the first ill-formed byte.
template <class Sink>
std::expected<void, UnicodeError> decode_utf8(std::string_view text, Sink&& sink) {
  // The loop header has no increment because next_code_point moves pos past each sequence.
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    auto c = next_code_point(text, pos);
    if (!c) return std::unexpected(UnicodeError{"invalid UTF-8 at byte " + std::to_string(start)});
    sink(*c);
  }
  return {};
}

template <class String>
UnicodeResult<String> utf8_to_16(std::string_view text) {
  using Unit = typename String::value_type;
  String out;
  // Reserving the byte count is enough: no UTF-8 sequence yields more UTF-16 units than it has
  // bytes.
  out.reserve(text.size());
  auto done = decode_utf8(text, [&](char32_t c) {
    if (c < 0x10000) {
      out += static_cast<Unit>(c);
    } else {
      // For U+1F600, v is 0xF600, so the units are 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
      // 0xDE00.
      char32_t v = c - 0x10000;
      out += static_cast<Unit>(0xD800 + (v >> 10));
      out += static_cast<Unit>(0xDC00 + (v & 0x3FF));
    }
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

template <class View>
UnicodeResult<std::string> utf16_to_8(View text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = static_cast<std::uint16_t>(text[i]);
    char32_t c = unit;
    // A high surrogate joins only a directly following low surrogate. Otherwise it, like any
    // unpaired low surrogate, goes alone to append_utf8, which refuses it.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      char32_t next = static_cast<std::uint16_t>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        c = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    if (!append_utf8(out, c)) {
      return std::unexpected(UnicodeError{"lone UTF-16 surrogate at unit " + std::to_string(i)});
    }
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!next_code_point(text, pos)) return false;
  }
  return true;
}

UnicodeResult<std::u32string> utf8_to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  auto done = decode_utf8(text, [&](char32_t c) { out += c; });
  if (!done) return std::unexpected(done.error());
  return out;
}

UnicodeResult<std::string> code_points_to_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    if (!append_utf8(out, code_points[i])) {
      return std::unexpected(UnicodeError{"not a Unicode scalar value at position " + std::to_string(i)});
    }
  }
  return out;
}

UnicodeResult<std::u16string> utf8_to_utf16(std::string_view text) { return utf8_to_16<std::u16string>(text); }
UnicodeResult<std::string> utf16_to_utf8(std::u16string_view text) { return utf16_to_8(text); }

#ifdef _WIN32
// wchar_t holds UTF-16 units on Windows, so wide strings use the same templates as std::u16string.
UnicodeResult<std::wstring> utf8_to_wide(std::string_view text) { return utf8_to_16<std::wstring>(text); }
UnicodeResult<std::string> wide_to_utf8(std::wstring_view text) { return utf16_to_8(text); }
#endif

}  // namespace brm::base
