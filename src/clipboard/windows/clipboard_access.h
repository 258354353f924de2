// The program's direct contact with the system clipboard for text and file lists, and the
// registered formats of the virtual files. Windows' clipboard on Windows; an in-memory stand-in
// (host_clipboard.h) in the host build.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/virtual_files/format_request.h"
#include "clipboard/virtual_files/hresult.h"
#include "clipboard/windows/clipboard_rules.h"

namespace brm::clipboard {

// A window handle (HWND) that owns what is written; null for none.
using ClipboardOwner = void*;

// Nothing in every case the rules refuse, and when the clipboard is busy: the caller retries. Each
// carries the sequence number of the clipboard state it was read from.
std::optional<ClipboardFileList> read_clipboard_files();
std::optional<ClipboardText> read_clipboard_text();

// Fails with "clipboard text is invalid", "clipboard allocation failed", "clipboard lock failed",
// "clipboard is busy", "clipboard could not be cleared" or "clipboard write failed".
std::expected<void, std::string> write_clipboard_text(ClipboardOwner owner, std::string_view text);

// E_FAIL when a registration fails.
std::expected<VirtualFileFormats, HResult> register_virtual_file_formats();

std::uint32_t clipboard_sequence_number();

// True while the clipboard offers "Brindlemarch.RemoteOrigin": virtual files placed from the peer.
bool clipboard_has_remote_origin();

inline constexpr const char* kRemoteOriginFormatName = "Brindlemarch.RemoteOrigin";

}  // namespace brm::clipboard
