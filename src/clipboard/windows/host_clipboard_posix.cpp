#include "clipboard/windows/host_clipboard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/unicode.h"
#include "clipboard/windows/clipboard_access.h"
#include "clipboard/windows/clipboard_monitor.h"
#include "clipboard/windows/host_virtual_files.h"

namespace brm::clipboard {
namespace {

std::mutex clipboard_mutex;
host::HostClipboardContents clipboard{.sequence = 1};

// --- The clipboard of one machine shared by its processes (BRM_HOST_CLIPBOARD names a folder).
// The record is replaced as a whole by a rename, then the sequence number beside it, both under a
// lock file that readers share: a number read always belongs to the record read with it, as on
// Windows. The virtual files stay with the process that placed them, which serves their reads.

const std::optional<std::filesystem::path>& shared_folder() {
  static const auto folder = []() -> std::optional<std::filesystem::path> {
    const char* value = std::getenv("BRM_HOST_CLIPBOARD");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
  }();
  return folder;
}

struct SharedRecord {
  host::HostClipboardContents contents{.sequence = 1};  // without the provider itself
  std::string socket;                                  // where the virtual files are served
};

struct OwnPlacement {
  std::shared_ptr<FileContentsProvider> files;
  std::unique_ptr<host::VirtualFilesServer> server;
};
std::optional<OwnPlacement> own_placement;  // guarded by clipboard_mutex

// UTF-16 units as four hex digits each: one JSON string, quick to read even for the largest text.
std::string units_to_hex(const std::u16string& units) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(units.size() * 4);
  for (char16_t unit : units) {
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(unit >> shift) & 0xF]);
  }
  return out;
}

std::u16string units_from_hex(const std::string& hex) {
  std::u16string out;
  for (std::size_t at = 0; at + 4 <= hex.size(); at += 4) {
    out.push_back(static_cast<char16_t>(std::stoul(hex.substr(at, 4), nullptr, 16)));
  }
  return out;
}

std::filesystem::path record_path() { return *shared_folder() / "clipboard.json"; }
// The sequence number alone, written after the record: what the listeners poll.
std::filesystem::path sequence_path() { return *shared_folder() / "sequence"; }

std::uint32_t read_shared_sequence() {
  std::ifstream in(sequence_path());
  std::uint32_t sequence = 1;
  in >> sequence;
  return in ? sequence : 1;
}

SharedRecord read_record() {
  SharedRecord record;
  std::ifstream in(record_path(), std::ios::binary);
  if (!in) return record;
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object()) return record;
  try {
    auto& c = record.contents;
    c.sequence = json.at("sequence").get<std::uint32_t>();
    if (json.contains("text")) {
      c.text_block = units_from_hex(json["text"].get<std::string>());
      c.text_block_bytes = json.at("textBytes").get<std::size_t>();
    }
    if (json.contains("files")) {
      c.files.emplace();
      for (const auto& path : json["files"]) c.files->push_back(units_from_hex(path.get<std::string>()));
    }
    if (json.contains("socket")) {
      record.socket = json["socket"].get<std::string>();
      const auto origin = json.at("origin").get<std::vector<unsigned>>();
      c.remote_origin.emplace();
      for (unsigned byte : origin) c.remote_origin->push_back(static_cast<std::byte>(byte));
    }
  } catch (const std::exception&) {
    return SharedRecord{.contents = {.sequence = record.contents.sequence}};
  }
  return record;
}

void write_record(const SharedRecord& record) {
  const auto& c = record.contents;
  nlohmann::json json{{"sequence", c.sequence}};
  if (c.text_block) {
    json["text"] = units_to_hex(*c.text_block);
    json["textBytes"] = c.text_block_bytes;
  }
  if (c.files) {
    json["files"] = nlohmann::json::array();
    for (const auto& path : *c.files) json["files"].push_back(units_to_hex(path));
  }
  if (!record.socket.empty()) {
    json["socket"] = record.socket;
    json["origin"] = nlohmann::json::array();
    for (std::byte byte : c.remote_origin.value_or(std::vector<std::byte>{})) {
      json["origin"].push_back(static_cast<unsigned>(byte));
    }
  }
  // A failed write leaves the earlier record, which every process reads alike.
  (void)base::write_file_atomically(record_path(), json.dump());
  (void)base::write_file_atomically(sequence_path(), std::to_string(c.sequence));
}

// Exclusive while the record is read, changed and written back; shared while it or the sequence
// number is read.
class MachineLock {
 public:
  enum Kind { Exclusive = LOCK_EX, Shared = LOCK_SH };
  explicit MachineLock(Kind kind)
      : fd_(::open((*shared_folder() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, kind);
  }
  ~MachineLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_;
};

// The record as a change left it, never one half written.
SharedRecord read_settled_record() {
  MachineLock machine(MachineLock::Shared);
  return read_record();
}

template <class Change>
void change_shared(Change&& apply) {
  std::optional<OwnPlacement> dropped;
  {
    std::lock_guard lock(clipboard_mutex);
    std::error_code ignored;
    std::filesystem::create_directories(*shared_folder(), ignored);
    MachineLock machine(MachineLock::Exclusive);
    SharedRecord next;
    next.contents.sequence = read_shared_sequence() + 1;
    apply(next.contents);
    dropped = std::exchange(own_placement, std::nullopt);
    if (auto files = std::exchange(next.contents.virtual_files, nullptr)) {
      const auto socket = *shared_folder() / ("files-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(next.contents.sequence) + ".sock");
      if (auto server = host::VirtualFilesServer::start(socket.string(), files)) {
        next.socket = server->socket_path();
        own_placement = OwnPlacement{std::move(files), std::move(server)};
      }
    }
    write_record(next);
  }
  // The listener of every process of the machine sees the change by polling.
}

host::HostClipboardContents shared_contents() {
  std::optional<OwnPlacement> dropped;
  std::lock_guard lock(clipboard_mutex);
  auto record = read_settled_record();
  if (own_placement && own_placement->server->socket_path() == record.socket) {
    record.contents.virtual_files = own_placement->files;
  } else {
    // Another process replaced our virtual files: nobody can read them any more.
    dropped = std::exchange(own_placement, std::nullopt);
  }
  return record.contents;
}

// CF_UNICODETEXT as programs write it: the text and one NUL.
void put_text(host::HostClipboardContents& c, std::string_view utf8) {
  c.text_block = base::utf8_to_utf16(utf8).value_or(std::u16string());
  c.text_block->push_back(u'\0');
  c.text_block_bytes = c.text_block->size() * 2;
}

template <class Change>
void change(Change&& apply) {
  if (shared_folder()) {
    change_shared(std::forward<Change>(apply));
    return;
  }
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

bool shared_between_processes() { return shared_folder().has_value(); }

HostClipboardContents contents() {
  if (shared_folder()) return shared_contents();
  std::lock_guard lock(clipboard_mutex);
  return clipboard;
}

std::shared_ptr<FileContentsProvider> virtual_files_of_another_process() {
  if (!shared_folder()) return nullptr;
  auto record = read_settled_record();
  return record.socket.empty() ? nullptr : connect_virtual_files(record.socket);
}

void set_text(std::string_view utf8) {
  change([&](HostClipboardContents& c) { put_text(c, utf8); });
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

void set_files_and_text(std::vector<std::u16string> paths, std::string_view utf8) {
  change([&](HostClipboardContents& c) {
    c.files = std::move(paths);
    put_text(c, utf8);
  });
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
  // The host build's file lists name the host's own files as well.
  FileListReader reader([](std::u16string_view path) {
    return is_absolute_windows_path(path) || (!path.empty() && path.front() == u'/');
  });
  for (const auto& path : *c.files) {
    if (!reader.accept_length(path.size()) || !reader.accept_path(path)) return std::nullopt;
  }
  return ClipboardFileList{c.sequence, reader.take()};
}

std::optional<ClipboardText> read_clipboard_text() {
  auto c = host::contents();
  if (!c.text_block) return std::nullopt;
  auto text = text_from_clipboard_block(*c.text_block, c.text_block_bytes);
  if (!text) return std::nullopt;
  return ClipboardText{c.sequence, std::move(*text)};
}

std::expected<void, std::string> write_clipboard_text(ClipboardOwner, std::string_view text) {
  if (!is_valid_clipboard_text(text)) return std::unexpected("clipboard text is invalid");
  host::set_text(text);
  return {};
}

std::expected<VirtualFileFormats, HResult> register_virtual_file_formats() {
  return VirtualFileFormats{0xC101, 0xC102, 0xC103, 0xC104};
}

std::uint32_t clipboard_sequence_number() {
  if (shared_folder()) {
    MachineLock machine(MachineLock::Shared);
    return read_shared_sequence();
  }
  return host::contents().sequence;
}

bool clipboard_has_remote_origin() { return host::contents().remote_origin.has_value(); }

}  // namespace brm::clipboard
