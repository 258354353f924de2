/*
 * Tests the settings commands as plain functions, without a shell. Each command takes a
 * FolderResult for the settings folder and returns a CommandReply, which is either JSON or an
 * error sentence. Side effects go through callbacks that the tests record, namely the tray
 * relabel, the crossing targets and the edge preview, so the order of checking, saving and
 * applying can be seen. Files live in a ScratchFolder, and no_folder is a folder lookup that
 * failed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "app/local_commands.h"
#include "app/scratch_folder.h"

namespace brm::app {
namespace {

using test::read_bytes;
using test::ScratchFolder;
using test::write_bytes;

// This message appears after "Cannot locate Brindlemarch settings: " in every command's error.
const FolderResult no_folder = std::unexpected(std::string("no roaming folder"));
constexpr const char* no_folder_sentence = "Cannot locate Brindlemarch settings: no roaming folder";

// Prefixing errors with "error: " lets one string comparison cover both success and failure.
std::string reply_text(const CommandReply& reply) { return reply ? reply->dump() : "error: " + reply.error(); }

// Every file in the folder with its bytes, to show that nothing else changed.
std::vector<std::pair<std::string, std::string>> snapshot(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    out.emplace_back(entry.path().filename().string(),
                     entry.is_directory() ? "<folder>" : read_bytes(entry.path()));
  // Sorting by name makes two snapshots comparable whatever order directory_iterator yields.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GetBootstrap, DefaultsThenSavedFiles) {
  ScratchFolder scratch;
  const FolderResult folder = scratch.path();
  // With no saved files the language is "automatic" and resolves from the system's fr-CA to fr-FR;
  // side and crossing take their defaults.
  EXPECT_EQ(reply_text(get_bootstrap(folder, "fr-CA", "0f1e")),
            R"({"language":"automatic","system_language":"fr-CA","resolved_language":"fr-FR","device_id":"0f1e",)"
            R"("side":"right","edge_flash":true,"crossing_feel":"instant","edge_effect":"glow"})");

  write_bytes(scratch / "language-v1.json", R"({"language":"hi-IN"})");
  // A side file holding an array rather than an object still yields "above", and a crossing file
  // without edgeEffect keeps the default "glow".
  write_bytes(scratch / "side-v1.json", R"(["above"])");
  write_bytes(scratch / "crossing-v1.json", R"({"edgeFlash":false,"crossingFeel":"balanced"})");
  EXPECT_EQ(reply_text(get_bootstrap(folder, "fr-CA", "0f1e")),
            R"({"language":"hi-IN","system_language":"fr-CA","resolved_language":"hi-IN","device_id":"0f1e",)"
            R"("side":"above","edge_flash":false,"crossing_feel":"balanced","edge_effect":"glow"})");

  // Without a folder the reply is the locate error, not the defaults.
  EXPECT_EQ(reply_text(get_bootstrap(no_folder, "fr-CA", "0f1e")), std::string("error: ") + no_folder_sentence);
}

TEST(SetLanguage, SavesRelabelsAndReplies) {
  ScratchFolder scratch;
  const FolderResult folder = scratch.path();
  std::vector<std::string> relabelled;
  TrayRelabel relabel = [&](std::string_view code) -> std::expected<void, std::string> {
    relabelled.emplace_back(code);
    return {};
  };

  EXPECT_EQ(reply_text(set_language(folder, "de-DE", "ja-JP", "ab", relabel)),
            R"({"language":"de-DE","system_language":"ja-JP","resolved_language":"de-DE","device_id":"ab",)"
            R"("side":"right","edge_flash":true,"crossing_feel":"instant","edge_effect":"glow"})");
  EXPECT_EQ(read_bytes(scratch / "language-v1.json"), R"({"language":"de-DE"})");

  // "automatic" follows the display language.
  auto automatic = set_language(folder, "automatic", "ja-JP", "ab", relabel);
  ASSERT_TRUE(automatic) << automatic.error();
  EXPECT_EQ((*automatic)["resolved_language"], "ja-JP");
  EXPECT_EQ(read_bytes(scratch / "language-v1.json"), R"({"language":"automatic"})");
  // The tray receives the resolved code, so choosing "automatic" relabels the tray in ja-JP rather
  // than with the word itself.
  EXPECT_EQ(relabelled, (std::vector<std::string>{"de-DE", "ja-JP"}));

  // No tray to relabel is not an error.
  EXPECT_TRUE(set_language(folder, "ar", "ja-JP", "ab", {}));
}

TEST(SetLanguage, Refusals) {
  ScratchFolder scratch;
  const FolderResult folder = scratch.path();
  int relabels = 0;
  TrayRelabel failing = [&](std::string_view) -> std::expected<void, std::string> {
    ++relabels;
    return std::unexpected(std::string("menu refused"));
  };

  // Only exact codes and "automatic" are accepted. A bare language, swapped case, an empty string
  // and a trailing space are all refused before anything is saved or relabelled.
  for (auto word : {"de", "DE-de", "", "automatic "})
    EXPECT_EQ(reply_text(set_language(folder, word, "en-US", "ab", failing)), "error: Unsupported language selection");
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  EXPECT_EQ(relabels, 0);

  // "de" was refused above, yet here the folder error wins, so set_language looks up the folder
  // before it checks the word.
  EXPECT_EQ(reply_text(set_language(no_folder, "de", "en-US", "ab", failing)),
            std::string("error: ") + no_folder_sentence);

  // The tray's failure comes after the save: the file keeps the new choice.
  EXPECT_EQ(reply_text(set_language(folder, "ko-KR", "en-US", "ab", failing)),
            "error: Cannot update tray language: menu refused");
  EXPECT_EQ(read_bytes(scratch / "language-v1.json"), R"({"language":"ko-KR"})");
}

TEST(SetSide, SavesWordsAndRefusesOthers) {
  ScratchFolder scratch;
  const FolderResult folder = scratch.path();
  for (auto side : {"left", "right", "above", "below"}) {
    // A successful set_side replies JSON null and overwrites the file each time, so only the last
    // side remains.
    EXPECT_EQ(reply_text(set_side(folder, side)), "null");
    EXPECT_EQ(read_bytes(scratch / "side-v1.json"), std::string(R"({"side":")") + side + R"("})");
  }
  for (auto side : {"Left", "top", "", "left "})
    EXPECT_EQ(reply_text(set_side(folder, side)), "error: Unsupported screen position");
  // The refused words leave the last saved side, "below", in place.
  EXPECT_EQ(read_bytes(scratch / "side-v1.json"), R"({"side":"below"})");
  EXPECT_EQ(reply_text(set_side(no_folder, "left")), std::string("error: ") + no_folder_sentence);
}

// Records what set_crossing_preferences hands to its two targets: the feel goes to the first, and
// the flash with the effect goes to the second.
struct Applied {
  std::vector<CrossingFeel> feels;
  std::vector<std::pair<bool, EdgeEffect>> cues;
  CrossingTargets targets() {
    return {[this](CrossingFeel f) { feels.push_back(f); },
            [this](bool flash, EdgeEffect e) { cues.emplace_back(flash, e); }};
  }
};

TEST(SetCrossingPreferences, SavesThenApplies) {
  ScratchFolder scratch;
  const FolderResult folder = scratch.path();
  Applied applied;
  // The reply echoes the three values in a fixed key order, and the same bytes are saved to the
  // file.
  EXPECT_EQ(reply_text(set_crossing_preferences(folder, false, "deliberate", "gravity-wave", applied.targets())),
            R"({"edgeFlash":false,"crossingFeel":"deliberate","edgeEffect":"gravity-wave"})");
  EXPECT_EQ(read_bytes(scratch / "crossing-v1.json"),
            R"({"edgeFlash":false,"crossingFeel":"deliberate","edgeEffect":"gravity-wave"})");
  EXPECT_EQ(applied.feels, (std::vector<CrossingFeel>{CrossingFeel::Deliberate}));
  EXPECT_EQ(applied.cues, (std::vector<std::pair<bool, EdgeEffect>>{{false, EdgeEffect::GravityWave}}));

  // Empty targets are accepted: the save and the reply still happen.
  EXPECT_EQ(reply_text(set_crossing_preferences(folder, true, "balanced", "burst", {})),
            R"({"edgeFlash":true,"crossingFeel":"balanced","edgeEffect":"burst"})");
}

TEST(SetCrossingPreferences, RefusalsChangeNothing) {
  ScratchFolder scratch;
  const FolderResult folder = scratch.path();
  write_bytes(scratch / "crossing-v1.json", R"({"edgeFlash":true,"crossingFeel":"instant","edgeEffect":"glow"})");
  Applied applied;
  struct Case {
    const char* feel;
    const char* effect;
    const char* sentence;
  };
  // The crossing feel is checked before the edge effect, so when both words are wrong the feel's
  // sentence is reported.
  for (const Case& c : {Case{"instant", "wave", "Unsupported edge effect"},
                        Case{"fast", "glow", "Unsupported crossing response"},
                        Case{"fast", "wave", "Unsupported crossing response"},
                        Case{"Instant", "glow", "Unsupported crossing response"}}) {
    EXPECT_EQ(reply_text(set_crossing_preferences(folder, false, c.feel, c.effect, applied.targets())),
              std::string("error: ") + c.sentence);
  }
  // Word checks come before the folder is looked up.
  EXPECT_EQ(reply_text(set_crossing_preferences(no_folder, false, "fast", "glow", applied.targets())),
            "error: Unsupported crossing response");
  EXPECT_EQ(reply_text(set_crossing_preferences(no_folder, false, "instant", "glow", applied.targets())),
            std::string("error: ") + no_folder_sentence);
  // After every refusal the file keeps its earlier bytes and neither target has run.
  EXPECT_EQ(read_bytes(scratch / "crossing-v1.json"),
            R"({"edgeFlash":true,"crossingFeel":"instant","edgeEffect":"glow"})");
  EXPECT_TRUE(applied.feels.empty());
  EXPECT_TRUE(applied.cues.empty());
}

// A folder where the file should be: the atomic replace fails, the sentence
// names the failure, and neither the folder nor any other file changes.
TEST(PreferenceCommands, FailedWriteChangesNothing) {
  ScratchFolder scratch;
  const FolderResult folder = scratch.path();
  write_bytes(scratch / "side-v1.json", R"({"side":"left"})");
  write_bytes(scratch / "language-v1.json", R"({"language":"fr-FR"})");
  write_bytes(scratch / "crossing-v1.json", R"({"edgeFlash":true,"crossingFeel":"instant","edgeEffect":"glow"})");

  Applied applied;
  int relabels = 0;
  TrayRelabel relabel = [&](std::string_view) -> std::expected<void, std::string> {
    ++relabels;
    return {};
  };
  struct Case {
    const char* file;
    std::function<CommandReply()> run;
  };
  const Case cases[] = {
      {"side-v1.json", [&] { return set_side(folder, "above"); }},
      {"language-v1.json", [&] { return set_language(folder, "de-DE", "en-US", "ab", relabel); }},
      {"crossing-v1.json",
       [&] { return set_crossing_preferences(folder, false, "balanced", "jelly", applied.targets()); }},
  };
  for (const auto& c : cases) {
    // Putting a non-empty folder where the file belongs makes the replace fail, and that folder
    // must survive it.
    std::filesystem::remove(scratch / c.file);
    std::filesystem::create_directory(scratch / c.file);
    write_bytes(scratch / c.file / "inside", "kept");
    // The snapshot is taken after the folder is made, so it covers the other two files as well.
    const auto before = snapshot(scratch.path());

    const auto reply = c.run();
    ASSERT_FALSE(reply) << c.file;
    EXPECT_TRUE(reply.error().starts_with("Cannot save settings: ")) << reply.error();
    // The sentence must carry text beyond the prefix, namely the failure's own description.
    EXPECT_GT(reply.error().size(), std::string_view("Cannot save settings: ").size());
    EXPECT_EQ(snapshot(scratch.path()), before) << c.file;
    EXPECT_EQ(read_bytes(scratch / c.file / "inside"), "kept");
  }
  // No callback ran, because relabelling and applying only happen after a successful write.
  EXPECT_EQ(relabels, 0);
  EXPECT_TRUE(applied.feels.empty());
  EXPECT_TRUE(applied.cues.empty());
}

TEST(PreviewEdgeEffect, NeedsAReadyCueThenTriggersAtTheSavedSide) {
  ScratchFolder scratch;
  const FolderResult folder = scratch.path();
  std::vector<std::pair<ScreenSide, std::uint16_t>> triggers;
  EdgePreview ready{true, [&](ScreenSide side, std::uint16_t position) { triggers.emplace_back(side, position); }};
  // Either a missing trigger or a cue that is not ready gives this sentence before the folder is
  // consulted, so no_folder gets it too.
  const std::string not_ready = "error: Windows could not initialize the edge effect. Restart Brindlemarch and try again.";

  EXPECT_EQ(reply_text(preview_edge_effect(folder, EdgePreview{})), not_ready);
  EXPECT_EQ(reply_text(preview_edge_effect(folder, EdgePreview{false, ready.trigger})), not_ready);
  EXPECT_EQ(reply_text(preview_edge_effect(no_folder, EdgePreview{})), not_ready);
  EXPECT_TRUE(triggers.empty());

  // With no side file the preview uses the default right side; both calls pass 0x8000 as the
  // position.
  EXPECT_EQ(reply_text(preview_edge_effect(folder, ready)), "null");
  write_bytes(scratch / "side-v1.json", R"({"side":"below"})");
  EXPECT_EQ(reply_text(preview_edge_effect(folder, ready)), "null");
  EXPECT_EQ(triggers, (std::vector<std::pair<ScreenSide, std::uint16_t>>{{ScreenSide::Right, 0x8000},
                                                                         {ScreenSide::Below, 0x8000}}));
  // Once the cue is ready the folder is needed, so no_folder now gives the locate error.
  EXPECT_EQ(reply_text(preview_edge_effect(no_folder, ready)), std::string("error: ") + no_folder_sentence);
}

}  // namespace
}  // namespace brm::app
