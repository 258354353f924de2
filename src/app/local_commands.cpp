/*
 * Builds the replies for the page's local commands from the three preference files in the data
 * folder. Each command looks up its file path from the data folder result on every call, so a
 * folder error comes back as that path's error sentence. The writers check and save first. Only
 * after a successful save do they push the new value to the live services through the callbacks
 * they are given. build_bootstrap is the shared reader behind both the bootstrap reply and the
 * language reply.
 */
#include "app/local_commands.h"

#include <nlohmann/json.hpp>

#include "localization/language.h"

namespace brm::app {

// Reads the language, side and crossing files in that order. A path error stops it, but a missing
// or malformed file never does, because each loader falls back to its default.
std::expected<Bootstrap, std::string> build_bootstrap(const FolderResult& data_folder,
                                                      std::string_view system_language,
                                                      std::string_view device_id) {
  Bootstrap out;
  out.system_language = system_language;

  auto language_path = language_preference_path(data_folder);
  if (!language_path) return std::unexpected(language_path.error());
  out.language = load_language_preference(*language_path);
  // The stored choice may be "automatic", so the page also gets the language actually in use,
  // worked out against the system language.
  out.resolved_language = localization::resolve_language(out.language, out.system_language);
  out.device_id = device_id;

  auto side_path = side_preference_path(data_folder);
  if (!side_path) return std::unexpected(side_path.error());
  out.side = load_side_preference(*side_path);

  auto crossing_path = crossing_preferences_path(data_folder);
  if (!crossing_path) return std::unexpected(crossing_path.error());
  auto crossing = load_crossing_preferences(*crossing_path);
  out.edge_flash = crossing.edge_flash;
  out.crossing_feel = std::move(crossing.crossing_feel);
  out.edge_effect = std::move(crossing.edge_effect);
  return out;
}

CommandReply get_bootstrap(const FolderResult& data_folder, std::string_view system_language,
                           std::string_view device_id) {
  auto bootstrap = build_bootstrap(data_folder, system_language, device_id);
  if (!bootstrap) return std::unexpected(bootstrap.error());
  return to_json(*bootstrap);
}

CommandReply set_language(const FolderResult& data_folder, std::string_view language,
                          std::string_view system_language, std::string_view device_id,
                          const TrayRelabel& relabel_tray) {
  auto path = language_preference_path(data_folder);
  if (!path) return std::unexpected(path.error());
  // The file is written before the Bootstrap is rebuilt, so the reply reads back what was stored.
  if (auto saved = save_language_preference(*path, language); !saved) return std::unexpected(saved.error());

  auto bootstrap = build_bootstrap(data_folder, system_language, device_id);
  if (!bootstrap) return std::unexpected(bootstrap.error());
  // An empty callback skips relabelling. If the tray fails, the new language stays saved and only
  // the reply reports the error.
  if (relabel_tray) {
    if (auto relabelled = relabel_tray(bootstrap->resolved_language); !relabelled)
      return std::unexpected("Cannot update tray language: " + relabelled.error());
  }
  return to_json(*bootstrap);
}

CommandReply set_side(const FolderResult& data_folder, std::string_view side) {
  auto path = side_preference_path(data_folder);
  if (!path) return std::unexpected(path.error());
  if (auto saved = save_side_preference(*path, side); !saved) return std::unexpected(saved.error());
  // A JSON null: success carries no data.
  return nullptr;
}

CommandReply set_crossing_preferences(const FolderResult& data_folder, bool edge_flash,
                                      std::string_view crossing_feel, std::string_view edge_effect,
                                      const CrossingTargets& targets) {
  // Unknown words are rejected before any path lookup. The services need the enum codes rather
  // than the words.
  const auto feel = crossing_feel_from_word(crossing_feel);
  if (!feel) return std::unexpected(std::string("Unsupported crossing response"));
  const auto effect = edge_effect_from_word(edge_effect);
  if (!effect) return std::unexpected(std::string("Unsupported edge effect"));

  auto path = crossing_preferences_path(data_folder);
  if (!path) return std::unexpected(path.error());
  const CrossingPreferences preferences{std::string(crossing_feel), std::string(edge_effect), edge_flash};
  // Nothing takes effect unless the choice is on disk.
  if (auto saved = save_crossing_preferences(*path, preferences); !saved) return std::unexpected(saved.error());

  if (targets.publish_crossing_feel) targets.publish_crossing_feel(*feel);
  if (targets.apply_edge_cue) targets.apply_edge_cue(edge_flash, *effect);
  return to_json(preferences);
}

CommandReply preview_edge_effect(const FolderResult& data_folder, const EdgePreview& cue) {
  // Refused unless the cue is ready and has a trigger.
  if (!cue.ready || !cue.trigger)
    return std::unexpected(
        std::string("Windows could not initialize the edge effect. Restart Brindlemarch and try again."));
  // A missing file or an unknown word gives the right edge.
  auto side = current_side(data_folder);
  if (!side) return std::unexpected(side.error());
  // The middle of the 0..65535 range along the edge.
  cue.trigger(*side, 0x8000);
  return nullptr;
}

}  // namespace brm::app
