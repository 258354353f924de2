/*
 * Reads and writes the Windows clipboard: file lists from CF_HDROP, text from CF_UNICODETEXT, text
 * written as CF_UNICODETEXT, and the registered formats used for virtual files. Two scope guards
 * pair each OpenClipboard with CloseClipboard and each GlobalLock with GlobalUnlock, so every
 * early return releases them. Each reader checks that its format is available, opens the
 * clipboard, and reads the sequence number and then the data while the clipboard is still open.
 * Size and form checks go to the shared rules, FileListReader and text_from_clipboard_block. The
 * writer fills and unlocks its memory block before it opens the clipboard, and frees the block
 * itself on every failure before the hand-over.
 */
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "clipboard/windows/clipboard_access.h"

namespace brm::clipboard {
namespace {

// Closes the clipboard on every path after a successful open.
class OpenClipboardScope {
 public:
  // OpenClipboard fails while another window holds the clipboard; open_ records the result so the
  // destructor closes only what this scope opened.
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
  // GlobalLock returns null on failure; the destructor then skips GlobalUnlock, and callers must
  // test data() before using it.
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

// The paths of a CF_HDROP block, in order, into `reader`. DragQueryFileW walks the list from its
// start for every index, so reading 100,000 paths through it takes quadratic time (most of a
// minute); the block is read here in one pass instead. Each path's length is checked before the
// path is copied, so a block of a few long paths costs no more than the limits allow. False when
// the block is malformed or breaks a limit.
bool read_drop(HGLOBAL drop, FileListReader& reader) {
  SIZE_T bytes = ::GlobalSize(drop);
  GlobalLockScope lock(drop);
  if (!lock.data() || bytes < sizeof(DROPFILES)) return false;
  const auto* header = static_cast<const DROPFILES*>(lock.data());
  // pFiles is the offset of the path list from the block's start; it must point past the header
  // and inside the block, so list_bytes is at least 1. For a 40-byte block with pFiles 20, the
  // list has 20 bytes, or 10 UTF-16 units.
  if (header->pFiles < sizeof(DROPFILES) || header->pFiles >= bytes) return false;
  const char* list = static_cast<const char*>(lock.data()) + header->pFiles;
  const std::size_t list_bytes = bytes - header->pFiles;
  std::size_t count = 0;
  if (header->fWide) {
    const auto* units = reinterpret_cast<const char16_t*>(list);
    const std::size_t size = list_bytes / sizeof(char16_t);
    std::size_t at = 0;
    // The list ends at an empty path, the second NUL of a double NUL. For units C:\a, NUL, D:\b,
    // NUL, NUL, the first path is units 0 to 3 and `at` moves to 5, the second is units 5 to 8 and
    // `at` moves to 10, where the NUL ends the loop with count 2.
    while (at < size && units[at] != u'\0') {
      // Checked before each further path is scanned, so a 100,001st path is refused without being
      // read.
      if (count == kMaxClipboardPaths) return false;
      std::size_t end = at;
      while (end < size && units[end] != u'\0') ++end;
      if (end == size) return false;  // no terminator inside the block
      const std::u16string_view path(units + at, end - at);
      // accept_length sees the length before accept_path converts the path, so an overlong path is
      // refused before any copy is made.
      if (!reader.accept_length(path.size()) || !reader.accept_path(path)) return false;
      ++count;
      at = end + 1;
    }
  } else {
    // No code page makes fewer than one unit of four bytes: a longer path is refused unconverted.
    constexpr std::size_t kMaxAnsiPathBytes = 4 * kMaxClipboardPathUnits;
    std::size_t at = 0;
    while (at < list_bytes && list[at] != '\0') {
      if (count == kMaxClipboardPaths) return false;
      std::size_t end = at;
      while (end < list_bytes && list[end] != '\0') ++end;
      if (end == list_bytes || end - at > kMaxAnsiPathBytes) return false;
      // After the check above, end - at is at most kMaxAnsiPathBytes, so it fits in an int.
      const int ansi = static_cast<int>(end - at);
      // With a null buffer the call returns the number of UTF-16 units the path needs. The
      // explicit byte count leaves the NUL out, so the second call fills exactly `length` units
      // and adds no terminator.
      const int length = ::MultiByteToWideChar(CP_ACP, 0, list + at, ansi, nullptr, 0);
      if (length <= 0 || !reader.accept_length(static_cast<std::size_t>(length))) return false;
      std::wstring path(static_cast<std::size_t>(length), L'\0');
      ::MultiByteToWideChar(CP_ACP, 0, list + at, ansi, path.data(), length);
      // On Windows std::wstring holds UTF-16 units, so its data is viewed as char16_t without
      // another conversion.
      if (!reader.accept_path(std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size())))
        return false;
      ++count;
      at = end + 1;
    }
  }
  // Refuses a list with no paths, such as one whose first byte is already the terminating NUL.
  return FileListReader::accept_count(count);
}

}  // namespace

std::optional<ClipboardFileList> read_clipboard_files() {
  // IsClipboardFormatAvailable needs no open clipboard, so an absent file list never opens it.
  if (!::IsClipboardFormatAvailable(CF_HDROP)) return std::nullopt;
  OpenClipboardScope open(nullptr);
  if (!open) return std::nullopt;
  ClipboardFileList list;
  // The number is taken while the clipboard is open, so no change can fall between it and the data
  // read below.
  list.sequence = ::GetClipboardSequenceNumber();
  HANDLE drop = ::GetClipboardData(CF_HDROP);
  if (!drop) return std::nullopt;
  FileListReader reader;
  // read_drop runs while `open` still holds the clipboard; the handle belongs to the clipboard and
  // is neither freed nor kept.
  if (!read_drop(drop, reader)) return std::nullopt;
  list.paths = reader.take();
  return list;
}

std::optional<ClipboardText> read_clipboard_text() {
  if (!::IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
  OpenClipboardScope open(nullptr);
  if (!open) return std::nullopt;
  const std::uint32_t sequence = ::GetClipboardSequenceNumber();
  HANDLE handle = ::GetClipboardData(CF_UNICODETEXT);
  if (!handle) return std::nullopt;
  SIZE_T bytes = ::GlobalSize(handle);
  // The size is checked before the block is locked. It must be a whole number of UTF-16 units,
  // hold at least the NUL, and stay within kMaxClipboardTextBlockBytes, which also bounds the span
  // below.
  if (bytes % 2 != 0 || bytes < 2 || bytes > kMaxClipboardTextBlockBytes) return std::nullopt;
  GlobalLockScope lock(handle);
  if (!lock.data()) return std::nullopt;
  auto text = text_from_clipboard_block(std::span(static_cast<const char16_t*>(lock.data()), bytes / 2), bytes);
  if (!text) return std::nullopt;
  return ClipboardText{sequence, std::move(*text)};
}

std::expected<void, std::string> write_clipboard_text(ClipboardOwner owner, std::string_view text) {
  if (!is_valid_clipboard_text(text)) return std::unexpected("clipboard text is invalid");
  auto units = base::utf8_to_utf16(text);
  if (!units) return std::unexpected("clipboard text is invalid");
  // CF_UNICODETEXT carries its NUL: the text ab becomes three units and a 6-byte block.
  units->push_back(u'\0');
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, units->size() * 2);
  if (!memory) return std::unexpected("clipboard allocation failed");
  {
    // The braces unlock the block before the clipboard is opened, so the clipboard is held only
    // for clearing and handing over.
    GlobalLockScope lock(memory);
    if (!lock.data()) {
      ::GlobalFree(memory);
      return std::unexpected("clipboard lock failed");
    }
    std::memcpy(lock.data(), units->data(), units->size() * 2);
  }
  // Once EmptyClipboard succeeds, the window that opened the clipboard becomes its owner.
  OpenClipboardScope open(static_cast<HWND>(owner));
  if (!open) {
    ::GlobalFree(memory);
    return std::unexpected("clipboard is busy");
  }
  if (!::EmptyClipboard()) {
    ::GlobalFree(memory);
    return std::unexpected("clipboard could not be cleared");
  }
  // On success the system owns `memory`, so it is not freed here; each earlier failure frees it
  // instead.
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
    // Registered formats lie in 0xC000 through 0xFFFF, so the id fits in 16 bits, and the same
    // name yields the same id in every process.
    UINT id = ::RegisterClipboardFormatW(names[i]);
    if (id == 0) return std::unexpected(kEFail);
    ids[i] = static_cast<std::uint16_t>(id);
  }
  return VirtualFileFormats{ids[0], ids[1], ids[2], ids[3]};
}

std::uint32_t clipboard_sequence_number() { return ::GetClipboardSequenceNumber(); }

bool clipboard_has_remote_origin() {
  // Registering a name that is already registered returns its existing id, so this looks the
  // format up without adding anything.
  UINT id = ::RegisterClipboardFormatW(L"Brindlemarch.RemoteOrigin");
  return id != 0 && ::IsClipboardFormatAvailable(id);
}

}  // namespace brm::clipboard
