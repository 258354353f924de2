#include "network/secure/identity_file.h"

#include "network/secure/crypto.h"
#include "network/secure/hex.h"

namespace brm::secure::detail {

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  std::uint8_t suffix[8];
  crypto::random_bytes(suffix, sizeof suffix);
  std::filesystem::path temp = path;
  temp += ".tmp-" + to_hex(suffix);
  return temp;
}

}  // namespace brm::secure::detail
