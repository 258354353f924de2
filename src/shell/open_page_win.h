// Opening the page: Edge in app mode where installed, else the default
// browser; and finding the browser window that shows it.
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

// Whether a top-level window title is the page's: the window title itself, or
// the page's title ("<title> — …"), which browsers may follow with their own name.
bool is_page_title(std::wstring_view window_title, std::wstring_view page_title);

// Brings the topmost window of another process whose title is the page's to
// the front, restoring it when minimised.
Result<> raise_page(const WindowAttributes& attributes);

}  // namespace brm::shell::win
