// The host build's stand-in for the user's roaming application-data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace brm::base {

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share (the XDG rule).
std::expected<std::filesystem::path, std::string> host_data_home();

}  // namespace brm::base
