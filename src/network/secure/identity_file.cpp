#include "network/secure/identity_file.h"

#include "base/data_file.h"
#include "network/secure/crypto.h"

namespace brm::secure::detail {

std::expected<Bytes, ReadFailure> read_whole_file(const std::filesystem::path& path) {
  auto text = base::read_data_file(path);
  if (!text) return std::unexpected(ReadFailure{text.error().not_found, text.error().error});
  Bytes bytes(text->begin(), text->end());
  // The host build's stand-in secret comes through here too: no copy of it stays behind.
  crypto::wipe(text->data(), text->capacity());
  return bytes;
}

}  // namespace brm::secure::detail
