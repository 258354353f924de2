// Starts the one owner of the program's virtual files on the clipboard: the file-clipboard thread
// on Windows, an in-memory stand-in in the host build.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "clipboard/provider/virtual_clipboard.h"

namespace brm::clipboard {

// Fails with "Windows clipboard thread could not start", "Windows clipboard thread stopped",
// "Windows OLE clipboard is unavailable" or "Windows clipboard window could not start". The
// last holder of the result stops the thread (and takes our virtual files off the clipboard), and
// waits for it a few seconds at most.
std::expected<std::shared_ptr<VirtualClipboard>, std::string> start_file_clipboard_thread();

}  // namespace brm::clipboard
