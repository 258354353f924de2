/*
 * Starts a browser on the page's address and later finds its window again. open_page accepts only
 * http and https addresses, launches the Edge that find_edge locates in app mode with a command
 * line from edge_command_line, and falls back to ShellExecuteW when Edge is absent or will not
 * start. raise_page searches other processes' top-level windows for a title that is_page_title
 * accepts.
 */
#include "shell/open_page_win.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <array>
#include <cctype>
#include <system_error>

#include "shell/win_util_win.h"

namespace brm::shell::win {
namespace {

constexpr wchar_t kEdgeAppPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Reads the default value of Edge's App Paths key under `root`. It gives nothing for a missing
// key, for a non-string value, for a value too long for the buffer, or when the named file does
// not exist.
std::optional<std::filesystem::path> registered_edge(HKEY root) {
  std::array<wchar_t, MAX_PATH * 2> buffer{};
  // RegGetValueW takes and returns a size in bytes, not characters, so this is the whole buffer.
  DWORD size = sizeof buffer;
  if (::RegGetValueW(root, kEdgeAppPath, nullptr, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(buffer.data());
  // A value of the form "<path>" loses both quotes; a value with a quote at only one end is kept
  // as it is.
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') value = value.substr(1, value.size() - 2);
  if (value.empty() || !is_file(value)) return std::nullopt;
  return std::filesystem::path(value);
}

bool is_web_address(std::string_view url) {
  // Anything else handed to ShellExecuteW could name a program or a document to run.
  const auto starts = [url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) != prefix[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

}  // namespace

// The machine-wide registration is tried before the user's, and the install folders only after
// both, 32-bit Program Files first.
std::optional<std::filesystem::path> find_edge() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (auto edge = registered_edge(root)) return edge;
  }
  for (const GUID* folder : {&FOLDERID_ProgramFilesX86, &FOLDERID_ProgramFiles}) {
    auto base = known_folder(*folder);
    if (!base) continue;
    auto edge = *base / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe";
    if (is_file(edge)) return edge;
  }
  return std::nullopt;
}

std::wstring quote_argument(std::wstring_view argument) {
  // An argument with no whitespace or quote passes unchanged; an empty one becomes a pair of
  // quotes.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count double only right before a quote.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring edge_command_line(const std::filesystem::path& edge, std::wstring_view url, int width, int height) {
  std::wstring line = quote_argument(edge.native());
  line += L' ';
  line += quote_argument(L"--app=" + std::wstring(url));
  line += L' ';
  line += quote_argument(L"--window-size=" + std::to_wstring(width) + L"," + std::to_wstring(height));
  return line;
}

Result<> open_page(const std::string& url, const WindowAttributes& attributes) {
  // Neither refusal repeats the address, so the secret it carries stays out of the error text.
  if (!is_web_address(url)) return std::unexpected(Error{"the page address is not an http or https address"});
  auto wide_url = to_wide(url);
  if (!wide_url) return std::unexpected(Error{"the page address is not valid UTF-8"});
  // A browser that is already running shows the page from its own process:
  // pass on the foreground right that the tray click gave us.
  ::AllowSetForegroundWindow(ASFW_ANY);

  if (auto edge = find_edge()) {
    std::wstring command_line =
        edge_command_line(*edge, *wide_url, to_pixels(attributes.width), to_pixels(attributes.height));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it is given the string's own writable
    // buffer.
    if (::CreateProcessW(edge->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &process)) {
      // Neither handle is used further; holding them in UniqueHandle ties them to this block.
      UniqueHandle process_handle(process.hProcess);
      UniqueHandle thread_handle(process.hThread);
      return {};
    }
    // Edge is there but would not start: the default browser still can show the page.
  }
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, nullptr, wide_url->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32. Smaller values are error codes, and only
  // the number goes into the message.
  if (result <= 32) {
    return std::unexpected("Cannot open the page in the browser (error " + std::to_string(result) + ")");
  }
  return {};
}

bool is_page_title(std::wstring_view window_title, std::wstring_view page_title) {
  // An empty page title matches nothing. With the page title Notes, both "Notes" and "Notes —
  // anything" match, and "Notes2" does not.
  if (page_title.empty()) return false;
  if (window_title == page_title) return true;
  const std::wstring prefix = std::wstring(page_title) + L" \u2014 ";
  return window_title.starts_with(prefix);
}

namespace {

struct PageWindowSearch {
  std::wstring page_title;
  DWORD own_process = ::GetCurrentProcessId();
  HWND found = nullptr;
};

// Returns TRUE to keep enumerating and FALSE to stop at the first match, which it stores in the
// search.
BOOL CALLBACK find_page_window(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<PageWindowSearch*>(context);
  if (!::IsWindowVisible(window)) return TRUE;
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  // This program's own windows are skipped, so one of them with the same title is never raised.
  if (process == search.own_process) return TRUE;
  std::array<wchar_t, 512> title{};
  const int length = ::GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
  if (length <= 0 || !is_page_title(std::wstring_view(title.data(), static_cast<std::size_t>(length)),
                                    search.page_title)) {
    return TRUE;
  }
  search.found = window;
  return FALSE;
}

}  // namespace

Result<> raise_page(const WindowAttributes& attributes) {
  auto title = to_wide(attributes.title);
  if (!title) return std::unexpected(Error{"the page title is not valid UTF-8"});
  PageWindowSearch search{*title};
  // Top-level windows come in Z order: the first match is the one the user saw last.
  ::EnumWindows(&find_page_window, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return std::unexpected(Error{"no browser window shows the page"});
  // A minimised window is restored first. The system may still refuse the foreground change, and
  // that is reported as an error.
  if (::IsIconic(search.found)) ::ShowWindow(search.found, SW_RESTORE);
  if (!::SetForegroundWindow(search.found)) {
    return std::unexpected(Error{"the system kept the page window in the background"});
  }
  return {};
}

}  // namespace brm::shell::win
