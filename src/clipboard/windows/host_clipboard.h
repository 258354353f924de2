// The host build's stand-in for the Windows clipboard: one in-memory clipboard per process that
// tests set and read. Every change raises the sequence number and notifies a running monitor, as a
// change of the Windows clipboard does. When the environment variable BRM_HOST_CLIPBOARD names a
// folder, the clipboard lives there instead and is shared by every process given that folder (one
// "machine"): the monitor then sees changes by polling, and virtual files are read from another
// process through the one that placed them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/virtual_files/file_contents_provider.h"

namespace brm::clipboard::host {

struct HostClipboardContents {
  std::uint32_t sequence = 0;
  // CF_UNICODETEXT: the block's units (the text and its NUL) and its size in bytes.
  std::optional<std::u16string> text_block;
  std::size_t text_block_bytes = 0;
  std::optional<std::vector<std::u16string>> files;  // CF_HDROP
  // Virtual files placed by the file-clipboard stand-in, with their origin marker.
  std::shared_ptr<FileContentsProvider> virtual_files;
  std::optional<std::vector<std::byte>> remote_origin;
};

// In shared mode `virtual_files` is set only in the process that placed them.
HostClipboardContents contents();

bool shared_between_processes();

// The virtual files that another process of this machine placed, read through it; nothing when
// there are none or the clipboard is not shared.
std::shared_ptr<FileContentsProvider> virtual_files_of_another_process();

// Each replaces the whole clipboard.
void set_text(std::string_view utf8);
void set_text_block(std::u16string units, std::size_t block_bytes);
void set_files(std::vector<std::u16string> paths);
// A file list with a text beside it in one change, as programs that also put the paths as text do.
void set_files_and_text(std::vector<std::u16string> paths, std::string_view utf8);
void set_virtual_files(std::shared_ptr<FileContentsProvider> provider, std::vector<std::byte> remote_origin);
void clear();

}  // namespace brm::clipboard::host
