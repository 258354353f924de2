/*
 * Checks the byte block that build_file_group_descriptor builds from a list of entries, along with
 * the checks that surround it. The block is a little-endian 32-bit entry count followed by one
 * 592-byte record per entry. Within each record, flags sit at offset 0, attributes at 36, the high
 * and low halves of the size at 64 and 68, and a zero-terminated UTF-16 name from 72, with every
 * other byte zero. The tests also cover the limits on entry count and path shape. They check that
 * can_build_file_group_descriptor, given the same entries as a files::Manifest, agrees with the
 * builder, and that descriptor_entries copies a manifest's kind and size.
 */
#include "clipboard/virtual_files/file_group_descriptor.h"

#include <gtest/gtest.h>

#include <string>

namespace brm::clipboard {
namespace {

// Reads four bytes starting at `at` as a little-endian value: the loop starts from the highest
// byte and shifts earlier bytes in below it, so the bytes 02 00 00 00 give 2.
std::uint32_t u32_at(const std::vector<std::byte>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint32_t>(bytes[at + i]);
  return value;
}

// Collects UTF-16 units, each stored low byte first, from the name field at record + 72 up to the
// first zero unit, which is not included.
std::u16string name_at(const std::vector<std::byte>& bytes, std::size_t record) {
  std::u16string name;
  for (std::size_t at = record + 72;; at += 2) {
    char16_t unit = static_cast<char16_t>(std::to_integer<unsigned>(bytes[at]) | std::to_integer<unsigned>(bytes[at + 1]) << 8);
    if (unit == 0) return name;
    name.push_back(unit);
  }
}

TEST(FileGroupDescriptor, FolderAndFileRecords) {
  // A folder followed by a file inside it gives 4 + 2 × 592 = 1188 bytes. The count is 2, the
  // records start at 4 and 596, and the '/' in the file's path is stored as a backslash.
  auto bytes = build_file_group_descriptor({{"Photos", 0, true}, {"Photos/a.jpg", 3, false}});
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 1188u);
  EXPECT_EQ(u32_at(*bytes, 0), 2u);

  struct Expect {
    std::size_t record;
    std::uint32_t flags, attributes, size_low;
    std::u16string name;
  };
  for (const Expect& e : {Expect{4, 0x80004004u, 0x10u, 0u, u"Photos"}, Expect{596, 0x80004044u, 0x80u, 3u, u"Photos\\a.jpg"}}) {
    SCOPED_TRACE(e.record);
    EXPECT_EQ(u32_at(*bytes, e.record + 0), e.flags);
    EXPECT_EQ(u32_at(*bytes, e.record + 36), e.attributes);
    EXPECT_EQ(u32_at(*bytes, e.record + 64), 0u);
    EXPECT_EQ(u32_at(*bytes, e.record + 68), e.size_low);
    EXPECT_EQ(name_at(*bytes, e.record), e.name);
    // Everything the record does not name stays zero: clsid, sizel, pointl, times, name fill.
    for (std::size_t at = e.record + 4; at < e.record + 36; ++at) ASSERT_EQ(bytes->at(at), std::byte{0}) << at;
    for (std::size_t at = e.record + 40; at < e.record + 64; ++at) ASSERT_EQ(bytes->at(at), std::byte{0}) << at;
    for (std::size_t at = e.record + 72 + 2 * e.name.size(); at < e.record + 592; ++at) ASSERT_EQ(bytes->at(at), std::byte{0}) << at;
  }
}

TEST(FileGroupDescriptor, LargeSizeSplitsIntoHighAndLow) {
  // 0x1'2345'6789 does not fit in 32 bits, so the first record (at offset 4) holds 1 in its high
  // word and 0x23456789 in its low word.
  auto bytes = build_file_group_descriptor({{"big.bin", 0x1'2345'6789ull, false}});
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(u32_at(*bytes, 4 + 64), 1u);
  EXPECT_EQ(u32_at(*bytes, 4 + 68), 0x23456789u);
}

TEST(FileGroupDescriptor, EntryCountLimits) {
  std::vector<DescriptorEntry> entries;
  // 100,000 entries is the largest count accepted: 4 + 100,000 × 592 = 59,200,004 bytes. One more
  // entry, or none at all, is refused with kEInvalidArg.
  for (int i = 0; i < 100'000; ++i) entries.push_back({"f" + std::to_string(i), 0, false});
  auto bytes = build_file_group_descriptor(entries);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 59'200'004u);
  entries.push_back({"one-more", 0, false});
  EXPECT_EQ(build_file_group_descriptor(entries).error(), kEInvalidArg);
  EXPECT_EQ(build_file_group_descriptor({}).error(), kEInvalidArg);
  EXPECT_FALSE(can_build_file_group_descriptor(files::Manifest{}));
  files::Manifest too_many;
  // The same 100,001 entries as a manifest are refused, and dropping the last one brings the count
  // back to the limit that is accepted.
  for (const auto& entry : entries) too_many.entries.push_back({entry.relative_path, files::EntryKind::file, 0, std::nullopt});
  EXPECT_FALSE(can_build_file_group_descriptor(too_many));
  too_many.entries.pop_back();
  EXPECT_TRUE(can_build_file_group_descriptor(too_many));
}

TEST(FileGroupDescriptor, RefusedLists) {
  const std::string component(255, 'x');
  struct Case {
    const char* what;
    std::vector<DescriptorEntry> entries;
    bool accepted;
  };
  // "abc/" plus 255 units gives a 259-unit path, which fits in the 260-unit name field along with
  // its terminator. "abcd/" plus 255 units needs 261 units and is refused. Duplicates are compared
  // case-insensitively, beyond ASCII as well, and a folder must have size 0. Single components are
  // checked for shape, for forbidden characters, for reserved names (even with an extension or
  // non-ASCII look-alikes) and for a 255-unit limit.
  const Case cases[] = {
      {"259-unit path", {{"abc", 0, true}, {"abc/" + component, 0, false}}, true},
      {"260-unit path", {{"abcd", 0, true}, {"abcd/" + component, 0, false}}, false},
      {"duplicate under lower-casing", {{"Docs", 0, true}, {"Docs/A.txt", 1, false}, {"docs/a.TXT", 1, false}}, false},
      {"duplicate beyond ASCII", {{"\xC3\x89t\xC3\xA9", 0, true}, {"\xC3\xA9t\xC3\xA9", 0, true}}, false},
      {"folder with a size", {{"Photos", 1, true}}, false},
      {"empty file", {{"empty.txt", 0, false}}, true},
      {"empty path", {{"", 0, false}}, false},
      {"doubled separator", {{"a//b", 0, false}}, false},
      {"dot dot", {{"a/../b", 0, false}}, false},
      {"trailing dot", {{"a.", 0, false}}, false},
      {"trailing space", {{"a ", 0, false}}, false},
      {"backslash", {{"a\\b", 0, false}}, false},
      {"colon", {{"c:x", 0, false}}, false},
      {"control character", {{"a\tb", 0, false}}, false},
      {"reserved name with extension", {{"con.txt", 0, false}}, false},
      {"reserved COM1", {{"Com1.tar.gz", 0, false}}, false},
      {"reserved LPT superscript two", {{"LPT\xC2\xB2", 0, false}}, false},
      {"reserved with dotless i", {{"con\xC4\xB1n$", 0, false}}, false},
      {"COM0 is fine", {{"COM0", 0, false}}, true},
      {"CONSOLE is fine", {{"CONSOLE", 0, false}}, true},
      {"leading dot is fine", {{".hidden", 0, false}}, true},
      {"component of 256 units", {{std::string(256, 'c'), 0, false}}, false},
      {"ill-formed UTF-8", {{"\xFF", 0, false}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = build_file_group_descriptor(c.entries);
    if (c.accepted) {
      EXPECT_TRUE(bytes.has_value());
    } else {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error(), kEInvalidArg);
    }
    // The check that builds no bytes gives the same verdict on the same entries as a manifest.
    files::Manifest manifest;
    // Builds a manifest entry for each descriptor entry: the directory flag maps to
    // EntryKind::directory or file, and the size is kept, so that both checks judge the same list.
    for (const auto& entry : c.entries)
      manifest.entries.push_back({entry.relative_path, entry.directory ? files::EntryKind::directory : files::EntryKind::file,
                                  entry.size, std::nullopt});
    EXPECT_EQ(can_build_file_group_descriptor(manifest), c.accepted);
  }
}

TEST(FileGroupDescriptor, EntriesFollowTheManifest) {
  files::Manifest manifest;
  manifest.entries = {{"Photos", files::EntryKind::directory, 0, {}}, {"Photos/a.jpg", files::EntryKind::file, 3, {}}};
  // Entries come out in manifest order, with the kind turned into the directory flag and the size
  // copied.
  auto entries = descriptor_entries(manifest);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].relative_path, "Photos");
  EXPECT_TRUE(entries[0].directory);
  EXPECT_EQ(entries[1].size, 3u);
  EXPECT_FALSE(entries[1].directory);
}

}  // namespace
}  // namespace brm::clipboard
