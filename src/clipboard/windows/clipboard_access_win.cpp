#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <vector>

#include "base/unicode.h"
#include "clipboard/windows/clipboard_access.h"

namespace brm::clipboard {
namespace {

// Closes the clipboard on every path after a successful open.
class OpenClipboardScope {
 public:
  explicit OpenClipboardScope(HWND owner) : open_(::OpenClipboard(owner) != FALSE) {}
  ~OpenClipboardScope() {
    if (open_) ::CloseClipboard();
  }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

class GlobalLockScope {
 public:
  explicit GlobalLockScope(HGLOBAL memory) : memory_(memory), data_(::GlobalLock(memory)) {}
  ~GlobalLockScope() {
    if (data_) ::GlobalUnlock(memory_);
  }
  GlobalLockScope(const GlobalLockScope&) = delete;
  GlobalLockScope& operator=(const GlobalLockScope&) = delete;
  void* data() const { return data_; }

 private:
  HGLOBAL memory_;
  void* data_;
};

}  // namespace

std::optional<ClipboardFileList> read_clipboard_files() {
  if (!::IsClipboardFormatAvailable(CF_HDROP)) return std::nullopt;
  OpenClipboardScope open(nullptr);
  if (!open) return std::nullopt;
  ClipboardFileList list;
  list.sequence = ::GetClipboardSequenceNumber();
  auto drop = static_cast<HDROP>(::GetClipboardData(CF_HDROP));
  if (!drop) return std::nullopt;
  UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  if (!FileListReader::accept_count(count)) return std::nullopt;
  FileListReader reader;
  std::wstring path;
  for (UINT i = 0; i < count; ++i) {
    UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
    if (!reader.accept_length(length)) return std::nullopt;
    path.assign(length + 1, L'\0');
    if (::DragQueryFileW(drop, i, path.data(), length + 1) != length) return std::nullopt;
    path.resize(length);
    if (!reader.accept_path(std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()))) {
      return std::nullopt;
    }
  }
  list.paths = reader.take();
  return list;
}

std::optional<std::string> read_clipboard_text() {
  if (!::IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
  OpenClipboardScope open(nullptr);
  if (!open) return std::nullopt;
  HANDLE handle = ::GetClipboardData(CF_UNICODETEXT);
  if (!handle) return std::nullopt;
  SIZE_T bytes = ::GlobalSize(handle);
  if (bytes % 2 != 0 || bytes < 2 || bytes > kMaxClipboardTextBlockBytes) return std::nullopt;
  GlobalLockScope lock(handle);
  if (!lock.data()) return std::nullopt;
  return text_from_clipboard_block(std::span(static_cast<const char16_t*>(lock.data()), bytes / 2), bytes);
}

std::expected<void, std::string> write_clipboard_text(ClipboardOwner owner, std::string_view text) {
  if (!is_valid_clipboard_text(text)) return std::unexpected("clipboard text is invalid");
  auto units = base::utf8_to_utf16(text);
  if (!units) return std::unexpected("clipboard text is invalid");
  units->push_back(u'\0');
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, units->size() * 2);
  if (!memory) return std::unexpected("clipboard allocation failed");
  {
    GlobalLockScope lock(memory);
    if (!lock.data()) {
      ::GlobalFree(memory);
      return std::unexpected("clipboard lock failed");
    }
    std::memcpy(lock.data(), units->data(), units->size() * 2);
  }
  OpenClipboardScope open(static_cast<HWND>(owner));
  if (!open) {
    ::GlobalFree(memory);
    return std::unexpected("clipboard is busy");
  }
  if (!::EmptyClipboard()) {
    ::GlobalFree(memory);
    return std::unexpected("clipboard could not be cleared");
  }
  if (!::SetClipboardData(CF_UNICODETEXT, memory)) {
    ::GlobalFree(memory);
    return std::unexpected("clipboard write failed");
  }
  return {};
}

std::expected<VirtualFileFormats, HResult> register_virtual_file_formats() {
  const wchar_t* names[] = {L"FileGroupDescriptorW", L"FileContents", L"Preferred DropEffect", L"Brindlemarch.RemoteOrigin"};
  std::uint16_t ids[4];
  for (int i = 0; i < 4; ++i) {
    UINT id = ::RegisterClipboardFormatW(names[i]);
    if (id == 0) return std::unexpected(kEFail);
    ids[i] = static_cast<std::uint16_t>(id);
  }
  return VirtualFileFormats{ids[0], ids[1], ids[2], ids[3]};
}

std::uint32_t clipboard_sequence_number() { return ::GetClipboardSequenceNumber(); }

bool clipboard_has_remote_origin() {
  UINT id = ::RegisterClipboardFormatW(L"Brindlemarch.RemoteOrigin");
  return id != 0 && ::IsClipboardFormatAvailable(id);
}

}  // namespace brm::clipboard
