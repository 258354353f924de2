// The page's files as the build embedded them, Brotli-compressed and plain.
#pragma once

#include <span>
#include <string_view>

namespace brm::shell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/…"
  std::string_view content_type;
  std::span<const unsigned char> brotli;
  // Served to a client that does not accept Brotli.
  std::span<const unsigned char> plain;
};

std::span<const EmbeddedAsset> embedded_assets();

}  // namespace brm::shell
