// Opening the page: Edge in app mode where installed, else the default browser.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace brm::shell::win {

// msedge.exe from its App Paths registration, else from the usual install folders.
std::optional<std::filesystem::path> find_edge();

// One argument quoted so that CommandLineToArgvW and the C runtime read it back unchanged.
std::wstring quote_argument(std::wstring_view argument);

// "<edge>" --app=<url> --window-size=<width>,<height>, each part quoted as needed.
std::wstring edge_command_line(const std::filesystem::path& edge, std::wstring_view url, int width, int height);

// The URL carries the channel's secret: it appears in no error text.
Result<> open_page(const std::string& url, const WindowAttributes& attributes);

}  // namespace brm::shell::win
