// The description of a copied selection of files and folders: what crosses first on a file connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brm::files {

enum class EntryKind : std::uint8_t { file = 0, directory = 1 };

// One file or folder of the selection. Field order is the JSON key order.
struct Entry {
  std::string relative_path;  // '/'-separated, starting with the top-level name
  EntryKind kind = EntryKind::file;
  std::uint64_t size = 0;                // 0 for a folder
  std::optional<std::string> sha256;     // lower-case hex; always null when this program writes it

  bool operator==(const Entry&) const = default;
};

// Field order is the JSON key order.
struct Manifest {
  std::string transfer_id;  // hyphenated lower-case version-4 UUID
  std::string event_id;
  std::string source_device;
  std::vector<std::string> top_level;
  std::vector<Entry> entries;  // sorted by relative_path, byte by byte
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;

  bool operator==(const Manifest&) const = default;
};

}  // namespace brm::files
