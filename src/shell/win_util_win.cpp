/*
 * Small Win32 helpers used by the window and tray code. They convert text between UTF-8 and
 * UTF-16, turn system error codes into readable errors, look up known folders, clamp lengths to
 * pixel sizes and register window classes.
 */
#include "shell/win_util_win.h"

#include <shlobj.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace brm::shell::win {

Result<std::wstring> to_wide(std::string_view utf8) {
  // An empty input would make the size query return 0, which reads as failure.
  if (utf8.empty()) return std::wstring{};
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(Error{"text too long"});
  }
  const int in_size = static_cast<int>(utf8.size());
  // MB_ERR_INVALID_CHARS turns invalid bytes into a failure instead of silent replacement. The
  // first call measures and the second writes into the sized buffer.
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in_size, nullptr, 0);
  if (size <= 0) return std::unexpected(Error{"text is not valid UTF-8"});
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in_size, wide.data(), size);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  // Failure yields an empty string, not an error, because this feeds error texts.
  if (wide.empty() || wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  const int in_size = static_cast<int>(wide.size());
  // Lone surrogates (possible in system texts) become U+FFFD rather than failing.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), in_size, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), in_size, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

Error system_error(std::string_view what, DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // The system allocates the buffer, so it is released with LocalFree whether or not a message was
  // found.
  std::wstring sentence = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring{};
  if (buffer) ::LocalFree(buffer);
  // System messages end with a line break, which would sit inside the joined error text.
  while (!sentence.empty() && (sentence.back() == L'\n' || sentence.back() == L'\r' || sentence.back() == L' ')) {
    sentence.pop_back();
  }
  Error error{what};
  error += ": ";
  // Unknown codes fall back to "system error <code>".
  error += sentence.empty() ? "system error " + std::to_string(code) : to_utf8(sentence);
  return error;
}

Result<std::filesystem::path> known_folder(const GUID& id) {
  PWSTR raw = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  UniqueCoTaskString path(raw);  // freed on every path, failure included
  // The HRESULT is passed on as the code so its message can be looked up.
  if (FAILED(result) || !path) return std::unexpected(system_error("Cannot resolve a known folder", static_cast<DWORD>(result)));
  return std::filesystem::path(path.get());
}

int to_pixels(double length) {
  if (!std::isfinite(length)) return 1;
  // Rounds half away from zero, then clamps to 1..32767: 800.5 gives 801, 0.2 gives 1, 1e9 gives
  // 32767. NaN and infinities give 1.
  return static_cast<int>(std::clamp(std::lround(length), 1L, 32767L));
}

Result<> register_window_class(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = name;
  // An existing class is accepted, so repeated calls for the same name succeed.
  if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(system_error("Cannot register a window class"));
  }
  return {};
}

}  // namespace brm::shell::win
