// The bodies of the page's six commands that touch only this PC. Each takes
// plain values (the dispatcher gathers them from the shell and the registered
// state) and returns the reply as JSON or an error sentence.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/preferences.h"

namespace brm::app {

// The reply as it goes to the page; ordered so the objects keep their key order.
using CommandReply = std::expected<nlohmann::ordered_json, std::string>;

// The Bootstrap built from the three files. `system_language` is
// localization::system_ui_locale(), `device_id` the Runtime's device id.
std::expected<Bootstrap, std::string> build_bootstrap(const FolderResult& data_folder,
                                                      std::string_view system_language,
                                                      std::string_view device_id);

CommandReply get_bootstrap(const FolderResult& data_folder, std::string_view system_language,
                           std::string_view device_id);

// Relabels the tray in a resolved language code; returns the tray's error text.
using TrayRelabel = std::function<std::expected<void, std::string>(std::string_view language_code)>;

// Saves the language, then relabels the tray through `relabel_tray` (skipped
// when empty) and replies with the new Bootstrap.
CommandReply set_language(const FolderResult& data_folder, std::string_view language,
                          std::string_view system_language, std::string_view device_id,
                          const TrayRelabel& relabel_tray);

CommandReply set_side(const FolderResult& data_folder, std::string_view side);

// Where saved crossing preferences take effect. Either may be empty while its
// service is absent; the preferences are then only saved.
struct CrossingTargets {
  // Publishes on the InputService's crossing-feel watch.
  std::function<void(CrossingFeel)> publish_crossing_feel;
  // Sets the EdgeCue's enabled flag and style, cutting off a running cue
  // (generation counter and layer hides are the cue's own business).
  std::function<void(bool edge_flash, EdgeEffect style)> apply_edge_cue;
};

CommandReply set_crossing_preferences(const FolderResult& data_folder, bool edge_flash,
                                      std::string_view crossing_feel, std::string_view edge_effect,
                                      const CrossingTargets& targets);

// What the preview needs of the EdgeCue: `ready` is true only when the cue
// exists with its five layer windows and a ready counter of five.
struct EdgePreview {
  bool ready = false;
  std::function<void(ScreenSide edge, std::uint16_t position)> trigger;
};

CommandReply preview_edge_effect(const FolderResult& data_folder, const EdgePreview& cue);

// Opens the maker's web page with the system's handler.
CommandReply open_website();

}  // namespace brm::app
