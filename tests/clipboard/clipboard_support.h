// Puts raw contents on the clipboard, as another program would, and reads its text back: the
// Windows clipboard, or the host build's in-memory stand-in.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brm::testing {

// A CF_UNICODETEXT block of `block_bytes` bytes holding `units`.
void put_text_block(const std::u16string& units, std::size_t block_bytes);
void put_files(const std::vector<std::u16string>& paths);
#ifdef _WIN32
// A CF_HDROP list in the system's ANSI code page, as older programs write it.
void put_ansi_files(const std::vector<std::string>& paths);
// True for what COM answers a call on an object that was disconnected, before the call reaches it.
bool is_disconnection(long hresult);
#endif
void put_nothing();

// The clipboard's text as the program reads it, without its sequence number.
std::optional<std::string> clipboard_text();

// "C:\\f\\0", "C:\\f\\1", ...: `count` paths for a file list.
std::vector<std::u16string> many_paths(std::size_t count);

// Lets pending window messages of this thread be handled (the clipboard listener's messages reach
// its own thread; this only gives it time).
void settle_clipboard();

}  // namespace brm::testing
