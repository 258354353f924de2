#include "network/runtime/trusted_pc_load.h"

#include <system_error>

namespace brm::runtime {

// Interim: nothing here can write the file yet, so a file that exists was not made by this
// build and cannot be checked; refuse it rather than trust a PC unchecked.
std::expected<std::optional<TrustedPeer>, secure::ConnectionError> load_trusted_pc(const std::filesystem::path& path) {
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  if (error) return std::unexpected(secure::ConnectionError::io(error));
  if (!exists) return std::nullopt;
  return std::unexpected(secure::ConnectionError::frame());
}

}  // namespace brm::runtime
