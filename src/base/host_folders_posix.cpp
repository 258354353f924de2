#include "base/host_folders.h"

#include <cstdlib>

namespace brm::base {

std::expected<std::filesystem::path, std::string> host_data_home() {
  // The XDG rule: a relative XDG_DATA_HOME is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::unexpected("Cannot find the home folder (HOME is not set)");
  return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace brm::base
