// Byte strings written as hexadecimal in the secure-channel tests.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "network/secure/bytes.h"

namespace brm::secure::testing {

// Spaces are ignored so that long vectors can be grouped by field.
inline Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline Bytes repeat(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace brm::secure::testing
