/*
 * Builds the shell's file group descriptor from a manifest. descriptor_entries copies the paths,
 * sizes and kinds; build_file_group_descriptor checks every entry with descriptor_name, then
 * writes a count followed by one fixed-size record per entry. can_build_file_group_descriptor runs
 * the same checks without copying or writing anything. Any entry the shell cannot take rejects the
 * whole list.
 */
#include "clipboard/virtual_files/file_group_descriptor.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/case_mapping.h"
#include "base/unicode.h"
#include "manifest/relative_path.h"

namespace brm::clipboard {
namespace {

constexpr std::size_t kMaxEntries = 100'000;
constexpr std::size_t kDescriptorSize = 592;
constexpr std::size_t kMaxNameUnits = 259;  // cFileName holds 260 units with the NUL

constexpr std::uint32_t kFlagsFolder = 0x80004004;  // FD_UNICODE | FD_PROGRESSUI | FD_ATTRIBUTES
constexpr std::uint32_t kFlagsFile = 0x80004044;    // the same plus FD_FILESIZE
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeNormal = 0x80;

// Writes the value little-endian, with byte 0 holding the lowest 8 bits.
void put_u32(std::byte* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::byte>(value >> (8 * i));
}

// The name the shell gets for one entry ('\\' between components), or none for an entry it cannot take;
// `seen` holds the lower-cased paths before it.
std::optional<std::u16string> descriptor_name(std::string_view path, std::uint64_t size, bool directory,
                                              std::unordered_set<std::string>& seen) {
  if (!files::validate_relative_path(path)) return std::nullopt;
  auto name = base::utf8_to_utf16(path);
  // The limit counts UTF-16 units, so a character outside the basic plane uses two of them.
  if (!name || name->size() > kMaxNameUnits) return std::nullopt;
  auto lower = base::to_lower_case_utf8(path);
  // Duplicates are judged lower-cased, so a/B after A/b fails; note that the path enters `seen`
  // before the directory-size test below.
  if (!lower || !seen.insert(std::move(*lower)).second) return std::nullopt;
  if (directory && size != 0) return std::nullopt;
  for (auto& unit : *name) {
    if (unit == u'/') unit = u'\\';
  }
  return std::move(*name);
}

}  // namespace

std::vector<DescriptorEntry> descriptor_entries(const files::Manifest& manifest) {
  std::vector<DescriptorEntry> entries;
  entries.reserve(manifest.entries.size());
  for (const auto& entry : manifest.entries) {
    entries.push_back({entry.relative_path, entry.size, entry.kind == files::EntryKind::directory});
  }
  return entries;
}

bool can_build_file_group_descriptor(const files::Manifest& manifest) {
  if (manifest.entries.empty() || manifest.entries.size() > kMaxEntries) return false;
  std::unordered_set<std::string> seen;
  seen.reserve(manifest.entries.size());
  for (const auto& entry : manifest.entries) {
    if (!descriptor_name(entry.relative_path, entry.size, entry.kind == files::EntryKind::directory, seen)) return false;
  }
  return true;
}

std::expected<std::vector<std::byte>, HResult> build_file_group_descriptor(
    const std::vector<DescriptorEntry>& entries) {
  // No more than 100000 entries are taken, which bounds the buffer at 4 + 592 × 100000 bytes.
  if (entries.empty() || entries.size() > kMaxEntries) return std::unexpected(kEInvalidArg);
  std::vector<std::u16string> names;
  names.reserve(entries.size());
  std::unordered_set<std::string> seen;
  for (const auto& entry : entries) {
    auto name = descriptor_name(entry.relative_path, entry.size, entry.directory, seen);
    if (!name) return std::unexpected(kEInvalidArg);
    names.push_back(std::move(*name));
  }

  // The vector starts zeroed, so unwritten fields stay 0, and each name, at most 259 units in a
  // 260-unit field, keeps a terminating NUL.
  std::vector<std::byte> bytes(4 + kDescriptorSize * entries.size());
  put_u32(bytes.data(), static_cast<std::uint32_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::byte* record = bytes.data() + 4 + kDescriptorSize * i;
    const auto& entry = entries[i];
    // The offsets follow FILEDESCRIPTORW: dwFlags at 0, dwFileAttributes at 36, nFileSizeHigh and
    // nFileSizeLow at 64 and 68, and cFileName at 72.
    put_u32(record + 0, entry.directory ? kFlagsFolder : kFlagsFile);
    put_u32(record + 36, entry.directory ? kAttributeDirectory : kAttributeNormal);
    // For example, a 5 GiB file (0x140000000) writes 1 as the high part and 0x40000000 as the low
    // part.
    put_u32(record + 64, static_cast<std::uint32_t>(entry.size >> 32));
    put_u32(record + 68, static_cast<std::uint32_t>(entry.size));
    std::byte* name = record + 72;
    for (char16_t unit : names[i]) {
      // Each UTF-16 unit is stored low byte first.
      name[0] = static_cast<std::byte>(unit & 0xFF);
      name[1] = static_cast<std::byte>(unit >> 8);
      name += 2;
    }
  }
  return bytes;
}

}  // namespace brm::clipboard
