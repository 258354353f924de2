/*
 * Tests the preference readers, path builders, writers and word parsers. Readers take the word
 * only from a file that matches exactly, as an object with the key or as an array; anything else
 * gives the default. That covers missing, empty, malformed or oversized files, trailing data, a
 * byte-order mark, duplicate keys, wrong case or wrong type. Writers create missing parent
 * folders, write compact JSON and replace a file without leaving anything beside it. They refuse
 * unsupported words before touching the disk.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/data_file.h"
#include "app/preferences.h"
#include "app/scratch_folder.h"

namespace brm::app {
namespace {

using test::read_bytes;
using test::ScratchFolder;
using test::write_bytes;

// nullopt: no file at all.
struct WordCase {
  std::optional<std::string> bytes;
  const char* expected;
};

// Runs each case in one scratch folder. It removes the file first so that a missing-file case
// never sees the previous case's bytes. It then checks the loaded word, and checks that the file
// bytes are unchanged afterwards.
template <std::size_t N>
void check_word_reader(const WordCase (&cases)[N], const char* file_name,
                       std::string (*load)(const std::filesystem::path&)) {
  ScratchFolder folder;
  const auto path = folder / file_name;
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    if (c.bytes) write_bytes(path, *c.bytes);
    EXPECT_EQ(load(path), c.expected) << (c.bytes ? *c.bytes : "<missing>");
    if (c.bytes) {
      EXPECT_EQ(read_bytes(path), *c.bytes) << "a reader never writes";
    }
  }
}

TEST(PreferenceReaders, SideFile) {
  // A duplicate key rejects the record even when it is an unrelated key such as "x". Nested values
  // under other keys are accepted. The array form must hold exactly one known word.
  const WordCase cases[] = {
      {std::nullopt, "right"},
      {"", "right"},
      {" \n", "right"},
      {"{", "right"},
      {"{}", "right"},
      {"\"left\"", "right"},
      {"{\"side\":\"left\"}", "left"},
      {" \t\r\n{\"side\":\"above\"}\r\n", "above"},
      {"{\"side\":\"left\"} x", "right"},
      {"{\"side\":\"left\"}{}", "right"},
      {"\xEF\xBB\xBF{\"side\":\"left\"}", "right"},
      {"{\"side\":\"left\",\"side\":\"below\"}", "right"},
      {"{\"side\":\"left\",\"x\":1,\"x\":2}", "right"},
      {"{\"x\":{\"a\":[1,{\"b\":null}]},\"side\":\"below\"}", "below"},
      {"{\"side\":\"Left\"}", "right"},
      {"{\"side\":\" left\"}", "right"},
      {"{\"side\":3}", "right"},
      {"{\"side\":null}", "right"},
      {"[\"below\"]", "below"},
      {"[\"sideways\"]", "right"},
      {"[]", "right"},
      {"[\"left\",\"right\"]", "right"},
  };
  check_word_reader(cases, "side-v1.json", load_side_preference);
}

TEST(PreferenceReaders, LanguageFile) {
  // Only exact tags are taken: "de", "de-AT" and "DE-de" give "automatic", while an extra
  // unrelated key such as "theme" is allowed.
  const WordCase cases[] = {
      {std::nullopt, "automatic"},
      {"", "automatic"},
      {"nonsense", "automatic"},
      {"{\"language\":\"de-DE\"}", "de-DE"},
      {"{\"language\":\"ar\"}", "ar"},
      {"{\"language\":\"automatic\"}", "automatic"},
      {"{\"language\":\"DE-de\"}", "automatic"},
      {"{\"language\":\"de\"}", "automatic"},
      {"{\"language\":\"de-AT\"}", "automatic"},
      {"{\"language\":\"de-DE\",\"language\":\"de-DE\"}", "automatic"},
      {"{\"language\":\"ja-JP\",\"theme\":[true]}", "ja-JP"},
      {"{\"language\":1}", "automatic"},
      {"[\"zh-TW\"]", "zh-TW"},
      {"[\"zh-TW\",\"x\"]", "automatic"},
      {"{\"lang\":\"de-DE\"}", "automatic"},
  };
  check_word_reader(cases, "language-v1.json", load_language_preference);
}

TEST(PreferenceReaders, CrossingFile) {
  struct Case {
    std::optional<std::string> bytes;
    CrossingPreferences expected;
  };
  const CrossingPreferences defaults = CrossingPreferences::defaults();
  // Both edgeFlash (a real boolean) and crossingFeel are required, and a missing edgeEffect
  // becomes "glow". An unknown feel word ("fast", "nope") becomes "instant" and an unknown effect
  // word ("wave", "nope") becomes "glow". A wrong type, a null, a duplicate key or trailing data
  // rejects the whole record. The array form is [flag, feel] or [flag, feel, effect] in that
  // order.
  const Case cases[] = {
      {std::nullopt, defaults},
      {"", defaults},
      {"{\"edgeFlash\":false", defaults},
      {R"({"edgeFlash":false,"crossingFeel":"balanced"})", {"balanced", "glow", false}},
      {R"({"crossingFeel":"balanced","edgeEffect":"burst"})", defaults},
      {R"({"edgeFlash":false,"edgeEffect":"burst"})", defaults},
      {R"({"edgeFlash":false,"crossingFeel":"fast","edgeEffect":"burst"})", {"instant", "burst", false}},
      {R"({"edgeFlash":false,"crossingFeel":"deliberate","edgeEffect":"wave"})", {"deliberate", "glow", false}},
      {R"({"edgeEffect":"gravity-wave","crossingFeel":"balanced","edgeFlash":false})",
       {"balanced", "gravity-wave", false}},
      {R"({"edgeFlash":false,"crossingFeel":"balanced","edgeEffect":"jelly","theme":{"x":1}})",
       {"balanced", "jelly", false}},
      {R"({"edgeFlash":"false","crossingFeel":"balanced"})", defaults},
      {R"({"edgeFlash":0,"crossingFeel":"balanced"})", defaults},
      {R"({"edgeFlash":false,"crossingFeel":"balanced","edgeEffect":null})", defaults},
      {R"({"edgeFlash":false,"crossingFeel":"balanced","edgeEffect":"burst","edgeEffect":"burst"})", defaults},
      {R"({"edgeFlash":false,"crossingFeel":"balanced"} [])", defaults},
      {R"([false,"balanced"])", {"balanced", "glow", false}},
      {R"([false,"deliberate","jelly"])", {"deliberate", "jelly", false}},
      {R"([false,"nope","nope"])", {"instant", "glow", false}},
      {R"([false])", defaults},
      {R"([false,"balanced","jelly",true])", defaults},
      {R"([false,"balanced",null])", defaults},
      {R"(["balanced",false])", defaults},
      {"true", defaults},
  };
  ScratchFolder folder;
  const auto path = folder / "crossing-v1.json";
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    if (c.bytes) write_bytes(path, *c.bytes);
    const auto got = load_crossing_preferences(path);
    EXPECT_EQ(got, c.expected) << (c.bytes ? *c.bytes : "<missing>") << " -> " << got.edge_flash << ","
                               << got.crossing_feel << "," << got.edge_effect;
  }
}

// A folder at the file's path cannot be read as a file, so each reader gives its default.
TEST(PreferenceReaders, FolderInPlaceOfFileGivesDefaults) {
  ScratchFolder folder;
  for (auto name : {"side-v1.json", "language-v1.json", "crossing-v1.json"})
    std::filesystem::create_directory(folder / name);
  EXPECT_EQ(load_side_preference(folder / "side-v1.json"), "right");
  EXPECT_EQ(load_language_preference(folder / "language-v1.json"), "automatic");
  EXPECT_EQ(load_crossing_preferences(folder / "crossing-v1.json"), CrossingPreferences::defaults());
}

TEST(PreferenceReaders, OversizedFileGivesDefaults) {
  ScratchFolder folder;
  // Valid JSON, but longer than any preference file can be.
  write_bytes(folder / "side-v1.json", R"({"side":"left"})" + std::string(base::kMaxDataFileSize, ' '));
  EXPECT_EQ(load_side_preference(folder / "side-v1.json"), "right");
}

TEST(PreferencePaths, FilesInTheDataFolder) {
  // A folder result holding a path yields the fixed file name inside it. An error result is passed
  // on with the prefix "Cannot locate Brindlemarch settings: " added.
  const FolderResult folder = std::filesystem::path("roaming") / "com.zephyrgrain.brindlemarch";
  EXPECT_EQ(*crossing_preferences_path(folder), *folder / "crossing-v1.json");
  EXPECT_EQ(*language_preference_path(folder), *folder / "language-v1.json");
  EXPECT_EQ(*side_preference_path(folder), *folder / "side-v1.json");

  const FolderResult missing = std::unexpected(std::string("no roaming folder"));
  for (const auto& path : {crossing_preferences_path(missing), language_preference_path(missing),
                           side_preference_path(missing)})
    EXPECT_EQ(path.error(), "Cannot locate Brindlemarch settings: no roaming folder");
}

TEST(PreferenceWriters, CompactRecordsAndFolderCreation) {
  ScratchFolder scratch;
  const auto folder = scratch / "a" / "b";
  // The folders "a" and "b" do not exist yet; the writer creates them.
  ASSERT_TRUE(save_side_preference(folder / "side-v1.json", "below"));
  EXPECT_EQ(read_bytes(folder / "side-v1.json"), R"({"side":"below"})");
  ASSERT_TRUE(save_language_preference(folder / "language-v1.json", "zh-TW"));
  EXPECT_EQ(read_bytes(folder / "language-v1.json"), R"({"language":"zh-TW"})");
  ASSERT_TRUE(save_crossing_preferences(folder / "crossing-v1.json", {"deliberate", "gravity-wave", false}));
  EXPECT_EQ(read_bytes(folder / "crossing-v1.json"),
            R"({"edgeFlash":false,"crossingFeel":"deliberate","edgeEffect":"gravity-wave"})");
  // Replacing an existing, longer file leaves exactly the new bytes and nothing beside it.
  ASSERT_TRUE(save_side_preference(folder / "side-v1.json", "left"));
  EXPECT_EQ(read_bytes(folder / "side-v1.json"), R"({"side":"left"})");
  // Exactly three entries must be left, so no temporary file from a replacement remains in the
  // folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 3);
}

TEST(PreferenceWriters, Refusals) {
  ScratchFolder scratch;
  // Writers are stricter than readers. "Left" and "de" are refused instead of falling back, and
  // "fast" is refused although the reader maps it to "instant".
  EXPECT_EQ(save_side_preference(scratch / "side-v1.json", "Left").error(), "Unsupported screen position");
  EXPECT_EQ(save_language_preference(scratch / "language-v1.json", "de").error(), "Unsupported language selection");
  EXPECT_EQ(save_crossing_preferences(scratch / "crossing-v1.json", {"fast", "wave", true}).error(),
            "Unsupported crossing response");
  // With a valid feel, the effect word "wave" is checked next, so the feel is checked before the
  // effect.
  EXPECT_EQ(save_crossing_preferences(scratch / "crossing-v1.json", {"instant", "wave", true}).error(),
            "Unsupported edge effect");
  // A refused value creates neither the file nor a temporary file.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));

  // A bare file name has no parent folder to create.
  EXPECT_EQ(save_side_preference("side-v1.json", "left").error(), "Settings path has no parent");

  write_bytes(scratch / "blocker", "x");
  // The regular file "blocker" stands where a folder is needed. Creating "sub" fails, and the
  // error text carries more detail after the fixed prefix.
  const auto created = save_side_preference(scratch / "blocker" / "sub" / "side-v1.json", "left");
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().starts_with("Cannot create settings directory: ")) << created.error();
  EXPECT_GT(created.error().size(), std::string_view("Cannot create settings directory: ").size());
}

TEST(CurrentSide, CodesAndErrors) {
  ScratchFolder scratch;
  const FolderResult folder = scratch.path();
  // With no side file, the side is Right, matching the reader's "right" default. "Left" below also
  // falls back to Right.
  EXPECT_EQ(*current_side(folder), ScreenSide::Right);
  const std::pair<const char*, ScreenSide> cases[] = {
      {R"({"side":"left"})", ScreenSide::Left},   {R"({"side":"right"})", ScreenSide::Right},
      {R"({"side":"above"})", ScreenSide::Above}, {R"({"side":"below"})", ScreenSide::Below},
      {R"({"side":"Left"})", ScreenSide::Right},
  };
  for (const auto& [bytes, side] : cases) {
    write_bytes(scratch / "side-v1.json", bytes);
    EXPECT_EQ(*current_side(folder), side) << bytes;
  }
  EXPECT_EQ(current_side(std::unexpected(std::string("gone"))).error(), "Cannot locate Brindlemarch settings: gone");
}

// Words match exactly: case, a trailing space or "_" in place of "-" give no value.
TEST(ValueCodes, WordsAreExact) {
  EXPECT_EQ(screen_side_from_word("above"), ScreenSide::Above);
  EXPECT_EQ(screen_side_from_word("ABOVE"), std::nullopt);
  EXPECT_EQ(crossing_feel_from_word("deliberate"), CrossingFeel::Deliberate);
  EXPECT_EQ(crossing_feel_from_word("balanced "), std::nullopt);
  EXPECT_EQ(edge_effect_from_word("gravity-wave"), EdgeEffect::GravityWave);
  EXPECT_EQ(edge_effect_from_word("jelly"), EdgeEffect::Jelly);
  EXPECT_EQ(edge_effect_from_word("gravity_wave"), std::nullopt);
}

}  // namespace
}  // namespace brm::app
