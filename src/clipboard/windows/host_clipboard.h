// The host build's stand-in for the Windows clipboard: one in-memory clipboard per process that
// tests set and read. Every change raises the sequence number and notifies a running monitor, as a
// change of the Windows clipboard does.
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

HostClipboardContents contents();

// Each replaces the whole clipboard.
void set_text(std::string_view utf8);
void set_text_block(std::u16string units, std::size_t block_bytes);
void set_files(std::vector<std::u16string> paths);
void set_virtual_files(std::shared_ptr<FileContentsProvider> provider, std::vector<std::byte> remote_origin);
void clear();

}  // namespace brm::clipboard::host
