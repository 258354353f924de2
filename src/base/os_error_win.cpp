/*
 * Asks Windows for an error code's message and owns the buffer the system allocates for it.
 * Trailing line breaks and spaces are trimmed and the rest is converted to UTF-8. An empty or
 * unconvertible message becomes a numbered text instead.
 */
#include "base/os_error.h"

#include <windows.h>

#include <string_view>

#include "base/unicode.h"

namespace brm::base {
namespace {

// Owns the buffer that FormatMessageW allocates.
class LocalBuffer {
 public:
  ~LocalBuffer() {
    if (text_) LocalFree(text_);
  }
  wchar_t** out() { return &text_; }
  const wchar_t* get() const { return text_; }

 private:
  wchar_t* text_ = nullptr;
};

}  // namespace

std::string os_error_text(int code) {
  LocalBuffer buffer;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(buffer.out()), 0, nullptr);
  // A failed FormatMessageW gives length 0, and the null check keeps the view from pointing at
  // nothing.
  std::wstring_view text(buffer.get() ? buffer.get() : L"", length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.remove_suffix(1);
  auto utf8 = wide_to_utf8(text);
  if (text.empty() || !utf8) return "system error " + std::to_string(static_cast<unsigned long>(code));
  return *utf8;
}

}  // namespace brm::base
