// The virtual-file descriptor builder: entries -> the FILEGROUPDESCRIPTORW bytes. One entry per line,
// "<kind><size>:<path>" with kind 'd' (folder) or 'f' (file); a line without ':' is a file of size 0
// named by the rest. Whatever the builder accepts must be a well-formed descriptor of exactly those
// entries; whatever it refuses must be a path, name length, duplicate or count it cannot take.
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "clipboard/virtual_files/file_group_descriptor.h"
#include "fuzz_support.h"

namespace {

using brm::clipboard::DescriptorEntry;

std::vector<DescriptorEntry> read_entries(std::string_view text) {
  std::vector<DescriptorEntry> entries;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    DescriptorEntry entry;
    if (!line.empty() && (line[0] == 'd' || line[0] == 'f')) {
      entry.directory = line[0] == 'd';
      line.remove_prefix(1);
    }
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      std::from_chars(line.data(), line.data() + colon, entry.size);
      line.remove_prefix(colon + 1);
    }
    entry.relative_path = std::string(line);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::uint32_t u32_at(const std::byte* at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::to_integer<std::uint32_t>(at[i]) << (8 * i);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entries = read_entries(brm::fuzz::as_text(data, size));
  auto built = brm::clipboard::build_file_group_descriptor(entries);
  if (!built) {
    BRM_FUZZ_CHECK(built.error() == brm::clipboard::kEInvalidArg);
    return 0;
  }
  constexpr std::size_t kRecord = 592, kName = 72, kNameUnits = 260;
  const auto& bytes = *built;
  BRM_FUZZ_CHECK(!entries.empty() && bytes.size() == 4 + kRecord * entries.size());
  BRM_FUZZ_CHECK(u32_at(bytes.data()) == entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::byte* record = bytes.data() + 4 + kRecord * i;
    const auto& entry = entries[i];
    BRM_FUZZ_CHECK(!entry.directory || entry.size == 0);
    BRM_FUZZ_CHECK(u32_at(record) == (entry.directory ? 0x80004004u : 0x80004044u));
    BRM_FUZZ_CHECK(u32_at(record + 36) == (entry.directory ? 0x10u : 0x80u));
    BRM_FUZZ_CHECK((std::uint64_t{u32_at(record + 64)} << 32 | u32_at(record + 68)) == entry.size);
    // The name: the path in UTF-16 with '\' between names, ended by a NUL inside its field.
    std::u16string name;
    for (std::size_t unit = 0; unit < kNameUnits; ++unit) {
      const std::byte* at = record + kName + 2 * unit;
      const char16_t c = static_cast<char16_t>(std::to_integer<unsigned>(at[0]) | std::to_integer<unsigned>(at[1]) << 8);
      if (c == 0) break;
      name.push_back(c == u'\\' ? u'/' : c);
    }
    BRM_FUZZ_CHECK(name.size() < kNameUnits);
    // Every byte the record does not name is 0: the unused fields, and the name's field past its NUL.
    auto zero = [&](std::size_t from, std::size_t to) {
      for (std::size_t at = from; at < to; ++at) BRM_FUZZ_CHECK(record[at] == std::byte{0});
    };
    zero(4, 36);
    zero(40, 64);
    zero(kName + 2 * name.size(), kRecord);
    const auto expected = brm::base::utf8_to_utf16(entry.relative_path);
    BRM_FUZZ_CHECK(expected && *expected == name);
  }
  return 0;
}
