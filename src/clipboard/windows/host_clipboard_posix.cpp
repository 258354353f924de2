#include "clipboard/windows/host_clipboard.h"

#include <mutex>

#include "base/unicode.h"
#include "clipboard/windows/clipboard_access.h"
#include "clipboard/windows/clipboard_monitor.h"

namespace brm::clipboard {
namespace {

std::mutex clipboard_mutex;
host::HostClipboardContents clipboard{.sequence = 1};

template <class Change>
void change(Change&& apply) {
  host::HostClipboardContents dropped;
  {
    std::lock_guard lock(clipboard_mutex);
    dropped = std::exchange(clipboard, host::HostClipboardContents{});
    clipboard.sequence = dropped.sequence + 1;
    apply(clipboard);
  }
  notify_clipboard_changed();
}

}  // namespace

namespace host {

HostClipboardContents contents() {
  std::lock_guard lock(clipboard_mutex);
  return clipboard;
}

void set_text(std::string_view utf8) {
  auto units = base::utf8_to_utf16(utf8).value_or(std::u16string());
  units.push_back(u'\0');
  std::size_t bytes = units.size() * 2;
  set_text_block(std::move(units), bytes);
}

void set_text_block(std::u16string units, std::size_t block_bytes) {
  change([&](HostClipboardContents& c) {
    c.text_block = std::move(units);
    c.text_block_bytes = block_bytes;
  });
}

void set_files(std::vector<std::u16string> paths) {
  change([&](HostClipboardContents& c) { c.files = std::move(paths); });
}

void set_virtual_files(std::shared_ptr<FileContentsProvider> provider, std::vector<std::byte> remote_origin) {
  change([&](HostClipboardContents& c) {
    c.virtual_files = std::move(provider);
    c.remote_origin = std::move(remote_origin);
  });
}

void clear() {
  change([](HostClipboardContents&) {});
}

}  // namespace host

std::optional<ClipboardFileList> read_clipboard_files() {
  auto c = host::contents();
  if (!c.files || !FileListReader::accept_count(c.files->size())) return std::nullopt;
  FileListReader reader;
  for (const auto& path : *c.files) {
    if (!reader.accept_length(path.size()) || !reader.accept_path(path)) return std::nullopt;
  }
  return ClipboardFileList{c.sequence, reader.take()};
}

std::optional<std::string> read_clipboard_text() {
  auto c = host::contents();
  if (!c.text_block) return std::nullopt;
  return text_from_clipboard_block(*c.text_block, c.text_block_bytes);
}

std::expected<void, std::string> write_clipboard_text(ClipboardOwner, std::string_view text) {
  if (!is_valid_clipboard_text(text)) return std::unexpected("clipboard text is invalid");
  host::set_text(text);
  return {};
}

std::expected<VirtualFileFormats, HResult> register_virtual_file_formats() {
  return VirtualFileFormats{0xC101, 0xC102, 0xC103, 0xC104};
}

std::uint32_t clipboard_sequence_number() { return host::contents().sequence; }

bool clipboard_has_remote_origin() { return host::contents().remote_origin.has_value(); }

}  // namespace brm::clipboard
