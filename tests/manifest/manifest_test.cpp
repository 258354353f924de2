// The manifest's path rule, its validation and its strict JSON form.
#include <gtest/gtest.h>

#include <string>

#include "files/test_ids.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_rules.h"

namespace brm::files {
namespace {

// "brm_" followed by 64 characters. photos() names it as the source, and validate_manifest is
// given the same value as the expected sender.
const std::string kSource = "brm_" + std::string(64, 'a');
using testing::kEvent;
using testing::kTransfer;

// The smallest valid manifest: one folder and one 3-byte file without a digest, so file_count is 1
// and total_bytes is 3. Tests change one thing at a time from here.
Manifest photos() {
  return Manifest{kTransfer,
                  kEvent,
                  kSource,
                  {"Photos"},
                  {{"Photos", EntryKind::directory, 0, std::nullopt}, {"Photos/a.jpg", EntryKind::file, 3, std::nullopt}},
                  1,
                  3};
}

// Reserved device names are refused in any case, even with an extension or spaces before one.
// COM0, LPT0, CONSOLE and names that only start with con pass. Components may not be empty, "." or
// "..", or end in a dot or space. Paths may not start or end with '/', or hold '\\', ':', control
// characters, wildcard or pipe characters, angle brackets, quotes or bytes that are not UTF-8.
TEST(RelativePath, NamesPassOrAreRefusedAsWindowsWouldTreatThem) {
  for (std::string path : {"COM0", "LPT0", "CONSOLE", ".gitignore", "a/b/c.txt", "Ärger.txt", "con_x", "NULL"})
    EXPECT_TRUE(validate_relative_path(path)) << path;
  for (std::string path : {"", "a.", "a ", "con.txt", "Com1.tar.gz", "LPT\u00B2", "aux", "CONIN$", "conout$.log",
                           "x:y", "NUL .txt", "con  .x", "a//b", "/a", "a/", "a/./b", "a/../b", "a\\b", "tab\there",
                           "q?", "st*r", "p|pe", "<x>", "\"q\"", "\xff\xfe", "con\u0131n$"})
    EXPECT_FALSE(validate_relative_path(path)) << path;
}

// A component allows 255 UTF-16 units. The deep path is 3000 nine-unit names plus 2999 slashes,
// which is 29,999 units and passes; two more letters make 30,001 and fail.
TEST(RelativePath, LengthsCountUtf16Units) {
  EXPECT_TRUE(validate_relative_path(std::string(255, 'a')));
  EXPECT_FALSE(validate_relative_path(std::string(256, 'a')));
  // U+1F600 takes two UTF-16 units: 127 of them and one letter make 255.
  std::string emoji;
  for (int i = 0; i < 127; ++i) emoji += "\U0001F600";
  EXPECT_TRUE(validate_relative_path(emoji + "a"));
  EXPECT_FALSE(validate_relative_path(emoji + "ab"));
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += (i ? "/" : "") + std::string(9, 'd');  // 29,999 units
  EXPECT_TRUE(validate_relative_path(deep));
  EXPECT_FALSE(validate_relative_path(deep + "xx"));
}

// Each case breaks one rule, and where the change would also upset the counts, it fixes them so
// only the named rule is hit. Parents must be listed folders. Digests must be 64 lower-case
// characters and appear only on files. Counts and totals must be exact, ids must be UUIDs, and
// top-level names must be single components that are present and unique regardless of case.
TEST(ManifestValidation, RefusesEveryInconsistency) {
  ASSERT_EQ(validate_manifest(photos(), kSource), kTransferOk);
  struct Case {
    const char* what;
    void (*change)(Manifest&);
  };
  const Case cases[] = {
      {"missing parent", [](Manifest& m) { m.entries.erase(m.entries.begin()); }},
      {"parent of kind file", [](Manifest& m) { m.entries[0].kind = EntryKind::file; m.file_count = 2; }},
      {"upper-case digest", [](Manifest& m) { m.entries[1].sha256 = std::string(64, 'A'); }},
      {"short digest", [](Manifest& m) { m.entries[1].sha256 = std::string(63, 'a'); }},
      {"folder with size", [](Manifest& m) { m.entries[0].size = 1; m.total_bytes = 4; }},
      {"folder with digest", [](Manifest& m) { m.entries[0].sha256 = std::string(64, 'a'); }},
      {"file count one more", [](Manifest& m) { m.file_count = 2; }},
      {"file count one less", [](Manifest& m) { m.file_count = 0; }},
      {"total one more", [](Manifest& m) { m.total_bytes = 4; }},
      {"total one less", [](Manifest& m) { m.total_bytes = 2; }},
      {"wrong source device", [](Manifest& m) { m.source_device = "brm_" + std::string(64, 'b'); }},
      {"transfer id not a UUID", [](Manifest& m) { m.transfer_id = "transfer"; }},
      {"event id not a UUID", [](Manifest& m) { m.event_id = ""; }},
      {"no top-level names", [](Manifest& m) { m.top_level.clear(); }},
      {"top-level name without entry", [](Manifest& m) { m.top_level.push_back("Music"); }},
      {"top-level name twice by case", [](Manifest& m) { m.top_level.push_back("photos"); }},
      {"top-level name with slash", [](Manifest& m) { m.top_level[0] = "Photos/a.jpg"; }},
      {"entry outside the top level", [](Manifest& m) {
         m.entries.push_back({"Other", EntryKind::directory, 0, std::nullopt});
       }},
      {"paths equal but for case", [](Manifest& m) {
         m.entries.push_back({"Photos/A.JPG", EntryKind::file, 0, std::nullopt});
         m.file_count = 2;
       }},
      {"bad name inside", [](Manifest& m) { m.entries[1].relative_path = "Photos/aux.jpg"; }},
      {"sizes past 64 bits", [](Manifest& m) {
         // UINT64_MAX plus 2 wraps to 1 in 64 bits, so total_bytes of 1 matches a wrapping sum,
         // and the manifest must still be refused.
         m.entries[1].size = UINT64_MAX;
         m.entries.push_back({"Photos/b", EntryKind::file, 2, std::nullopt});
         m.file_count = 2;
         m.total_bytes = 1;
       }},
  };
  for (const Case& c : cases) {
    Manifest m = photos();
    c.change(m);
    EXPECT_EQ(validate_manifest(m, kSource), kTransferInvalid) << c.what;
  }
  // The same 64-character digest in lower case is accepted.
  Manifest digest = photos();
  digest.entries[1].sha256 = std::string(64, 'a');
  EXPECT_EQ(validate_manifest(digest, kSource), kTransferOk);
}

// One folder plus 99,999 files makes 100,000 entries, which validate and come back equal after a
// JSON round trip. Adding the 100,001st entry is refused.
TEST(ManifestValidation, HoldsExactlyOneHundredThousandEntries) {
  Manifest m = photos();
  m.entries.resize(1);
  for (int i = 1; i < 100'000; ++i) m.entries.push_back({"Photos/" + std::to_string(i), EntryKind::file, 0, std::nullopt});
  m.file_count = 99'999;
  m.total_bytes = 0;
  EXPECT_EQ(validate_manifest(m, kSource), kTransferOk);
  auto text = manifest_to_json(m);
  ASSERT_TRUE(text);
  auto back = manifest_from_json(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);

  m.entries.push_back({"Photos/100000", EntryKind::file, 0, std::nullopt});
  m.file_count += 1;
  EXPECT_EQ(validate_manifest(m, kSource), kTransferInvalid);
}

// Keys are written in a fixed order with no spaces: ids, source, top_level, entries, then counts.
// A missing digest is written as null.
TEST(ManifestJson, WritesCompactlyInKeyOrder) {
  Manifest m = photos();
  m.entries[1].sha256 = std::string(64, 'f');
  EXPECT_EQ(*manifest_to_json(m),
            R"({"transfer_id":")" + kTransfer + R"(","event_id":")" + kEvent + R"(","source_device":")" + kSource +
                R"(","top_level":["Photos"],"entries":[{"relative_path":"Photos","kind":"directory","size":0,)"
                R"("sha256":null},{"relative_path":"Photos/a.jpg","kind":"file","size":3,"sha256":")" +
                std::string(64, 'f') + R"("}],"file_count":1,"total_bytes":3})");
}

TEST(ManifestJson, ReadsStrictly) {
  const std::string good = *manifest_to_json(photos());
  ASSERT_EQ(manifest_from_json(good), photos());
  // Replaces the first match in the good text. Since the folder's size is 0, "size":3 always hits
  // the file. EXPECT_NE flags a pattern that is missing, so each refusal comes from a real edit.
  auto with = [&](std::string from, std::string to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  EXPECT_TRUE(manifest_from_json(good + " \t\r\n"));
  // Trailing whitespace is allowed. Unknown, repeated or missing keys are refused, as are sizes
  // that are fractional, negative, quoted or past 64 bits, a kind in the wrong case, text after
  // the object and bytes before it. UINT64_MAX itself still reads.
  const std::string refused[] = {
      with(R"("total_bytes":3})", R"("total_bytes":3,"extra":1})"),
      with(R"("file_count":1,)", R"("file_count":1,"file_count":1,)"),
      with(R"("file_count":1,)", ""),
      with(R"("size":3)", R"("size":3.0)"),
      with(R"("size":3)", R"("size":-1)"),
      with(R"("size":3)", R"("size":18446744073709551616)"),
      with(R"("size":3)", R"("size":"3")"),
      with(R"("kind":"file")", R"("kind":"File")"),
      with(R"("sha256":null})", R"("sha256":null,"mode":1})"),
      good + "x",
      good + "{}",
      "\xEF\xBB\xBF" + good,
  };
  for (const auto& text : refused) EXPECT_FALSE(manifest_from_json(text)) << text;
  EXPECT_TRUE(manifest_from_json(with(R"("size":3)", R"("size":18446744073709551615)")));
}

// Both the manifest and each entry may be positional arrays in field order, mixed freely with
// objects entry by entry. A top-level array that is too short is refused.
TEST(ManifestJson, AcceptsTheArrayForm) {
  const std::string text = R"([")" + kTransfer + R"(",")" + kEvent + R"(",")" + kSource +
                           R"(",["Photos"],[["Photos","directory",0,null],{"relative_path":"Photos/a.jpg",)"
                           R"("kind":"file","size":3,"sha256":null}],1,3])";
  EXPECT_EQ(manifest_from_json(text), photos());
  EXPECT_FALSE(manifest_from_json(R"([")" + kTransfer + R"("])"));
}

// The reader builds the manifest as it parses: a value in the wrong place must fail there, and after
// a nested record the reader must be back in the place it left.
TEST(ManifestJson, RefusesValuesOutOfPlace) {
  const std::string good = *manifest_to_json(photos());
  auto with = [&](std::string from, std::string to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string entry = R"({"relative_path":"Photos","kind":"directory","size":0,"sha256":null})";
  // Each edit puts a value of the wrong shape where an entry, a name list, a count or a digest
  // belongs: wrapped or nested arrays, arrays of the wrong length, repeated keys, bare strings,
  // null, or a top-level value that is not a full manifest.
  const std::string refused[] = {
      with(entry, "[" + entry + "]"),
      with(entry, R"(["Photos","directory",0])"),
      with(entry, R"(["Photos","directory",0,null,null])"),
      with(entry, R"({"relative_path":"Photos","kind":"directory","size":0,"sha256":null,"kind":"file"})"),
      with(entry, R"("Photos")"),
      with(entry, "null"),
      with(R"(["Photos"])", R"([["Photos"]])"),
      with(R"(["Photos"])", R"(["Photos",1])"),
      with(R"(["Photos"])", R"({"Photos":1})"),
      with(R"("entries":[)", R"("entries":{"a":)"),
      with(R"("file_count":1)", R"("file_count":null)"),
      with(R"("file_count":1)", R"("file_count":[1])"),
      with(R"("sha256":null})", R"("sha256":1})"),
      with(R"("size":3)", R"("size":null)"),
      with(R"("size":3)", R"("size":true)"),
      "\"" + kTransfer + "\"",
      "[]",
      "{}",
  };
  for (const auto& text : refused) EXPECT_FALSE(manifest_from_json(text)) << text;
  // A key after the entries is the manifest's own again, in any order.
  auto moved = with(R"("top_level":["Photos"],)", "");
  // size() - 1 is the closing brace, so top_level becomes the last key, after entries.
  moved.insert(moved.size() - 1, R"(,"top_level":["Photos"])");
  EXPECT_EQ(manifest_from_json(moved), photos());
}

// One item past kMaxManifestItems, in either top_level or entries, makes the text unreadable.
TEST(ManifestJson, RefusesMoreItemsThanAManifestHolds) {
  Manifest m = photos();
  m.top_level.assign(kMaxManifestItems + 1, "Photos");
  EXPECT_FALSE(manifest_from_json(*manifest_to_json(m)));
  m = photos();
  m.entries.assign(kMaxManifestItems + 1, m.entries[0]);
  EXPECT_FALSE(manifest_from_json(*manifest_to_json(m)));
  // What a hostile PC may send in 32 MiB: millions of empty records, refused at the first.
  std::string text = R"({"transfer_id":"a","event_id":"b","source_device":"c","top_level":["d"],"entries":[{})";
  while (text.size() < 1'000'000) text += ",{}";
  EXPECT_FALSE(manifest_from_json(text + R"(],"file_count":0,"total_bytes":0})"));
}

TEST(ManifestJson, EscapesTextAsTheJsonLibraryDoes) {
  Manifest m = photos();
  m.source_device = "quote\" backslash\\ \b\f\n\r\t \x01\x1f\x7f gr\xC3\xBC\xC3\x9F \xF0\x9F\x93\xB7 /";
  const auto text = manifest_to_json(m);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("quote\" backslash\\ \b\f\n\r\t \u0001\u001f)" "\x7f" " gr\xC3\xBC\xC3\x9F \xF0\x9F\x93\xB7 /\""),
            std::string::npos)
      << *text;
  EXPECT_EQ(manifest_from_json(*text), m);
  // A lone lead byte with no continuation is not UTF-8, so the writer refuses it.
  m.source_device = "\xC3";
  EXPECT_FALSE(manifest_to_json(m));
}

TEST(ManifestJson, RefusesTextOver32MiB) {
  std::string text = *manifest_to_json(photos());
  // Spaces pad the text to one byte past kMaxManifestBytes, which is refused. Exactly the limit
  // still reads, because trailing whitespace is allowed.
  text.append(kMaxManifestBytes + 1 - text.size(), ' ');
  EXPECT_FALSE(manifest_from_json(text));
  text.pop_back();
  EXPECT_TRUE(manifest_from_json(text));
}

// Lower-casing covers non-ASCII letters as well as ASCII and leaves separators and extensions
// alone.
TEST(CaseKeys, LowerCaseByUnicodeDefaults) { EXPECT_EQ(lower_case_key("Photos/ÄRGER.txt"), "photos/ärger.txt"); }

}  // namespace
}  // namespace brm::files
