/*
 * Writes raw clipboard contents the way another program would, and reads the text back through
 * read_clipboard_text. On Windows every writer goes through put, which opens the clipboard for a
 * hidden message-only owner window, empties it and hands over one HGLOBAL built by global_copy.
 * File lists become a DROPFILES header followed by NUL-separated paths. Other builds forward to
 * the clipboard::host functions instead.
 */
#include "clipboard/clipboard_support.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "base/unicode.h"
#include "clipboard/windows/clipboard_access.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#else
#include "clipboard/windows/host_clipboard.h"
#endif

namespace brm::testing {

#ifdef _WIN32
namespace {

// A message-only window to own what the test writes (a NULL owner makes SetClipboardData fail).
HWND owner_window() {
  // Static, so the window is created on the first call and reused for every later write.
  static HWND window = ::CreateWindowExW(0, L"STATIC", L"clipboard test owner", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         ::GetModuleHandleW(nullptr), nullptr);
  return window;
}

void put(UINT format, HGLOBAL memory) {
  // Another process may hold the clipboard open, so opening is retried up to 50 times, 20 ms apart
  // (about one second in all).
  for (int attempt = 0; attempt < 50 && !::OpenClipboard(owner_window()); ++attempt) ::Sleep(20);
  ::EmptyClipboard();
  // On success the clipboard takes the block. On failure the block is freed here so it does not
  // leak. A null block, from put_nothing, only empties the clipboard.
  if (memory && !::SetClipboardData(format, memory)) ::GlobalFree(memory);
  ::CloseClipboard();
}

// The block is zero-filled and may differ in size from the data. For example, 3 units (6 bytes) in
// a 10-byte block leave two zero units after the text, while a smaller block cuts the copy short.
HGLOBAL global_copy(const void* data, std::size_t copy_bytes, std::size_t block_bytes) {
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, block_bytes);
  void* at = ::GlobalLock(memory);
  std::memcpy(at, data, std::min(copy_bytes, block_bytes));
  ::GlobalUnlock(memory);
  return memory;
}

}  // namespace

void put_text_block(const std::u16string& units, std::size_t block_bytes) {
  // Two bytes per UTF-16 unit. No terminator is copied, so the block size alone decides whether a
  // NUL follows the text.
  put(CF_UNICODETEXT, global_copy(units.data(), units.size() * 2, block_bytes));
}

namespace {

// A DROPFILES header and `list`, which holds the paths, each ended by a NUL, and one NUL more.
template <class Char>
void put_drop(const std::basic_string<Char>& list) {
  DROPFILES header{};
  // pFiles is the list's offset from the block start; the list follows the header directly.
  header.pFiles = sizeof header;
  // Marks the list as UTF-16 for readers; a char list is read in the ANSI code page instead.
  header.fWide = sizeof(Char) == 2;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  bytes.append(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(Char));
  put(CF_HDROP, global_copy(bytes.data(), bytes.size(), bytes.size()));
}

template <class Char>
std::basic_string<Char> drop_list(const std::vector<std::basic_string<Char>>& paths) {
  std::basic_string<Char> list;
  for (const auto& path : paths) {
    list += path;
    list.push_back(Char{});
  }
  // The extra NUL ends the list, so an empty vector yields a list of a single NUL.
  list.push_back(Char{});
  return list;
}

}  // namespace

void put_files(const std::vector<std::u16string>& paths) { put_drop(drop_list(paths)); }
void put_ansi_files(const std::vector<std::string>& paths) { put_drop(drop_list(paths)); }

bool is_disconnection(long hresult) {
  // Wine answers a call whose stub is gone as an RPC server that does not know its interface.
  return hresult == RPC_E_DISCONNECTED || hresult == CO_E_OBJNOTCONNECTED ||
         hresult == HRESULT_FROM_WIN32(RPC_S_UNKNOWN_IF);
}

// Format 0 with no block: the clipboard is emptied and nothing is set.
void put_nothing() { put(0, nullptr); }

// A fixed 200 ms pause; nothing is polled.
void settle_clipboard() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

#else

void put_text_block(const std::u16string& units, std::size_t block_bytes) {
  clipboard::host::set_text_block(units, block_bytes);
}
void put_files(const std::vector<std::u16string>& paths) { clipboard::host::set_files(paths); }
void put_nothing() { clipboard::host::clear(); }
// The host clipboard needs no wait.
void settle_clipboard() {}

#endif

// Only the text is kept; the other fields of the read are dropped.
std::optional<std::string> clipboard_text() {
  auto read = clipboard::read_clipboard_text();
  if (!read) return std::nullopt;
  return std::move(read->text);
}

std::vector<std::u16string> many_paths(std::size_t count) {
  std::vector<std::u16string> paths;
  // std::to_string yields ASCII digits, so the paths run C:\f\0, C:\f\1, and so on.
  for (std::size_t i = 0; i < count; ++i) paths.push_back(u"C:\\f\\" + base::utf8_to_utf16(std::to_string(i)).value());
  return paths;
}

}  // namespace brm::testing
