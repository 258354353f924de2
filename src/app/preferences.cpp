/*
 * Maps the preference words to their enum codes and reads and writes the three preference files in
 * the data folder. Each file holds one small JSON record. Loads go through read_record and fall
 * back to fixed defaults on any problem. Saves check the words against the same lists, create the
 * folder and replace the file atomically. The word lists serve both directions, so their order
 * must match the enum values.
 */
#include "app/preferences.h"

#include <array>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/preference_file.h"
#include "localization/language.h"

namespace brm::app {
namespace {

// Each list is in enum order: code_of turns a word's index into the code, so "above" at index 2
// becomes ScreenSide::Above.
constexpr std::array<std::string_view, 4> side_words{"left", "right", "above", "below"};
constexpr std::array<std::string_view, 3> feel_words{"instant", "balanced", "deliberate"};
constexpr std::array<std::string_view, 4> effect_words{"glow", "burst", "jelly", "gravity-wave"};
constexpr std::string_view automatic_language = "automatic";

template <class Code, std::size_t N>
std::optional<Code> code_of(const std::array<std::string_view, N>& words, std::string_view word) {
  for (std::size_t i = 0; i < N; ++i)
    if (words[i] == word) return static_cast<Code>(i);
  return std::nullopt;
}

// A folder error becomes the settings sentence; the folder is not checked to exist here.
PathResult preference_path(const FolderResult& folder, std::string_view file_name) {
  if (!folder) return std::unexpected("Cannot locate Brindlemarch settings: " + folder.error());
  return *folder / file_name;
}

Outcome write_record(const std::filesystem::path& path, const nlohmann::ordered_json& record) {
  const auto parent = path.parent_path();
  // A bare file name has no folder to create, so it is refused before anything is written.
  if (parent.empty()) return std::unexpected(std::string("Settings path has no parent"));
  std::error_code ec;
  // create_directories succeeds when the folder already exists; ec is set only on a real failure.
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected("Cannot create settings directory: " + ec.message());
  std::string text;
  // dump throws on strings that are not valid UTF-8; this turns that into an error sentence
  // instead of an exception.
  try {
    text = record.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("Cannot encode settings: ") + e.what());
  }
  if (auto written = detail::replace_file_atomically(path, text); !written)
    return std::unexpected("Cannot save settings: " + written.error());
  return {};
}

// Keeps a stored word only when it is in the list, so a file holding an unknown word reads as the
// fallback.
std::string word_or(std::string word, std::span<const std::string_view> words, std::string_view fallback) {
  for (auto w : words)
    if (w == word) return word;
  return std::string(fallback);
}

}  // namespace

std::optional<ScreenSide> screen_side_from_word(std::string_view word) {
  return code_of<ScreenSide>(side_words, word);
}
std::optional<CrossingFeel> crossing_feel_from_word(std::string_view word) {
  return code_of<CrossingFeel>(feel_words, word);
}
std::optional<EdgeEffect> edge_effect_from_word(std::string_view word) {
  return code_of<EdgeEffect>(effect_words, word);
}
ScreenSide screen_side_or_default(std::string_view word) {
  return screen_side_from_word(word).value_or(ScreenSide::Right);
}

nlohmann::ordered_json to_json(const CrossingPreferences& preferences) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["edgeFlash"] = preferences.edge_flash;
  out["crossingFeel"] = preferences.crossing_feel;
  out["edgeEffect"] = preferences.edge_effect;
  return out;
}

// Keys here are snake_case, unlike the camelCase crossing record.
nlohmann::ordered_json to_json(const Bootstrap& bootstrap) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["language"] = bootstrap.language;
  out["system_language"] = bootstrap.system_language;
  out["resolved_language"] = bootstrap.resolved_language;
  out["device_id"] = bootstrap.device_id;
  out["side"] = bootstrap.side;
  out["edge_flash"] = bootstrap.edge_flash;
  out["crossing_feel"] = bootstrap.crossing_feel;
  out["edge_effect"] = bootstrap.edge_effect;
  return out;
}

PathResult crossing_preferences_path(const FolderResult& folder) { return preference_path(folder, "crossing-v1.json"); }
PathResult language_preference_path(const FolderResult& folder) { return preference_path(folder, "language-v1.json"); }
PathResult side_preference_path(const FolderResult& folder) { return preference_path(folder, "side-v1.json"); }

CrossingPreferences load_crossing_preferences(const std::filesystem::path& path) {
  static constexpr std::array<detail::Field, 3> fields{{
      {"edgeFlash", true, true},
      {"crossingFeel", false, true},
      {"edgeEffect", false, false},
  }};
  auto values = detail::read_record(path, fields);
  // Any unreadable or ill-formed file gives the defaults: instant, glow, flash on.
  if (!values) return CrossingPreferences::defaults();
  CrossingPreferences out;
  // Indices 0 and 1 are required fields, so read_record guarantees they hold values of the right
  // type.
  out.edge_flash = (*values)[0]->get<bool>();
  out.crossing_feel = word_or((*values)[1]->get<std::string>(), feel_words, feel_words[0]);
  // The effect key is optional; when it is absent, glow stays.
  if ((*values)[2]) out.edge_effect = word_or((*values)[2]->get<std::string>(), effect_words, effect_words[0]);
  return out;
}

std::string load_side_preference(const std::filesystem::path& path) {
  static constexpr std::array<detail::Field, 1> fields{{{"side", false, true}}};
  auto values = detail::read_record(path, fields);
  // Index 1 of side_words is "right", the default side.
  if (!values) return std::string(side_words[1]);
  return word_or((*values)[0]->get<std::string>(), side_words, side_words[1]);
}

std::string load_language_preference(const std::filesystem::path& path) {
  static constexpr std::array<detail::Field, 1> fields{{{"language", false, true}}};
  auto values = detail::read_record(path, fields);
  if (!values) return std::string(automatic_language);
  auto language = (*values)[0]->get<std::string>();
  // An unsupported code in the file reads as automatic rather than failing.
  if (language != automatic_language && !localization::is_supported_language(language))
    return std::string(automatic_language);
  return language;
}

Outcome save_crossing_preferences(const std::filesystem::path& path, const CrossingPreferences& preferences) {
  // Words are checked before anything is written, so an unknown word never reaches the file.
  if (!crossing_feel_from_word(preferences.crossing_feel))
    return std::unexpected(std::string("Unsupported crossing response"));
  if (!edge_effect_from_word(preferences.edge_effect)) return std::unexpected(std::string("Unsupported edge effect"));
  return write_record(path, to_json(preferences));
}

Outcome save_side_preference(const std::filesystem::path& path, std::string_view side) {
  if (!screen_side_from_word(side)) return std::unexpected(std::string("Unsupported screen position"));
  return write_record(path, nlohmann::ordered_json{{"side", side}});
}

Outcome save_language_preference(const std::filesystem::path& path, std::string_view language) {
  if (language != automatic_language && !localization::is_supported_language(language))
    return std::unexpected(std::string("Unsupported language selection"));
  return write_record(path, nlohmann::ordered_json{{"language", language}});
}

std::expected<ScreenSide, std::string> current_side(const FolderResult& folder) {
  auto path = side_preference_path(folder);
  if (!path) return std::unexpected(path.error());
  // A side path error is passed on, but a missing or bad file still gives the right edge.
  return screen_side_or_default(load_side_preference(*path));
}

}  // namespace brm::app
