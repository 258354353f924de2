// The data folder, the three small preference files (screen side, crossing
// feel and edge effect, display language), their value codes and the
// start-up object the page reads first.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/product.h"

namespace brm::app {

inline constexpr std::string_view website_address = base::kWebsite;

// A folder as the shell's path resolver reports it: the path, or its error text.
using FolderResult = std::expected<std::filesystem::path, std::string>;
// A path, or the sentence that says why the settings cannot be located.
using PathResult = std::expected<std::filesystem::path, std::string>;
// Success, or an error sentence for the page.
using Outcome = std::expected<void, std::string>;


// Where the other PC's screen lies; also the edge of this PC's primary screen
// that faces it.
enum class ScreenSide : std::uint8_t { Left = 0, Right = 1, Above = 2, Below = 3 };
enum class CrossingFeel : std::uint8_t { Instant = 0, Balanced = 1, Deliberate = 2 };
enum class EdgeEffect : std::uint8_t { Glow = 0, Burst = 1, Jelly = 2, GravityWave = 3 };

// Exact word -> code; anything else has no code.
std::optional<ScreenSide> screen_side_from_word(std::string_view word);
std::optional<CrossingFeel> crossing_feel_from_word(std::string_view word);
std::optional<EdgeEffect> edge_effect_from_word(std::string_view word);
// The side of a word read from the side file: unknown words are "right".
ScreenSide screen_side_or_default(std::string_view word);

struct CrossingPreferences {
  std::string crossing_feel = "instant";
  std::string edge_effect = "glow";
  bool edge_flash = true;

  static CrossingPreferences defaults() { return {}; }
  friend bool operator==(const CrossingPreferences&, const CrossingPreferences&) = default;
};
// {"edgeFlash":…,"crossingFeel":…,"edgeEffect":…}: the file's form and the command's reply.
nlohmann::ordered_json to_json(const CrossingPreferences& preferences);

struct Bootstrap {
  std::string language;
  std::string system_language;
  std::string resolved_language;
  std::string device_id;
  std::string side;
  bool edge_flash = true;
  std::string crossing_feel;
  std::string edge_effect;

  friend bool operator==(const Bootstrap&, const Bootstrap&) = default;
};
nlohmann::ordered_json to_json(const Bootstrap& bootstrap);

// The data folder joined with the file name, or "Cannot locate Brindlemarch
// settings: {}" with the resolver's error. Never cached: asked on every use.
PathResult crossing_preferences_path(const FolderResult& data_folder);
PathResult language_preference_path(const FolderResult& data_folder);
PathResult side_preference_path(const FolderResult& data_folder);

// Readers: the record's value(s), or the default for any file that is missing,
// unreadable or not exactly a well-formed record. Never fail, never write.
CrossingPreferences load_crossing_preferences(const std::filesystem::path& path);
std::string load_side_preference(const std::filesystem::path& path);
std::string load_language_preference(const std::filesystem::path& path);

// Writers: check the value(s), create the folder, replace the file atomically.
Outcome save_crossing_preferences(const std::filesystem::path& path, const CrossingPreferences& preferences);
Outcome save_side_preference(const std::filesystem::path& path, std::string_view side);
Outcome save_language_preference(const std::filesystem::path& path, std::string_view language);

// The screen side from side-v1.json, or the side path's error sentence.
std::expected<ScreenSide, std::string> current_side(const FolderResult& data_folder);

}  // namespace brm::app
