/*
 * Creates the program's long-lived state at start-up and registers it with the application:
 * sharing settings, identity, peer runtime, input service, edge cue, clipboard service, the
 * sharing callbacks and the tray. The input service and edge cue start from the saved crossing
 * preferences, and the tray starts from the resolved language. An error at any step is returned
 * and start-up stops. Network start and the restore of the saved sharing switches then run as a
 * spawned coroutine on the application's I/O context.
 */
#include "app/setup.h"

#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/local_device.h"
#include "app/preferences.h"
#include "base/spawn.h"
#include "clipboard/service/clipboard_service.h"
#include "edge_cue/edge_cue.h"
#include "edge_cue/edge_cue_relay.h"
#include "files/transport/clipboard_transfers.h"
#include "input/controller/input_service.h"
#include "localization/language.h"
#include "network/runtime/warnings.h"
#include "network/secure/identity.h"
#include "sharing/sharing_settings.h"
#include "tray/tray.h"

namespace brm::app {

namespace {

// The runtime's network tasks hold references to it, so it never goes by itself: when the
// application ends and drops its state, this tells them to end, listener and all.
class NetworkShutdown {
 public:
  explicit NetworkShutdown(runtime::SharedRuntime peer_runtime) : runtime_(std::move(peer_runtime)) {}
  NetworkShutdown(const NetworkShutdown&) = delete;
  NetworkShutdown& operator=(const NetworkShutdown&) = delete;
  ~NetworkShutdown() { runtime_->shutdown(); }

 private:
  runtime::SharedRuntime runtime_;
};

}  // namespace

boost::asio::awaitable<void> start_services(shell::App app, runtime::SharedRuntime peer_runtime) {
  // When the network cannot start, only a warning is set and sharing is not restored.
  if (auto started = co_await peer_runtime->start_network(); !started) {
    co_await peer_runtime->set_warning(std::string(runtime::warning::kNetworkStartFailed));
    co_return;
  }
  // The switches as they were left, under the settings lock so that no sharing command runs
  // before the restore has finished. The restore never writes the stored pair.
  auto settings = app.try_state<sharing::SharingSettings>();
  auto services = app.try_state<sharing::SharingServices>();
  // If either state is missing, this returns without a warning.
  if (!settings || !services) co_return;
  auto guard = co_await settings->lock();
  bool restored = false;
  // A side path error leaves restored false, so it gets the same warning as a failed apply.
  if (auto side = current_side(app.app_data_dir()))
    restored = (co_await sharing::apply_sharing(*services, static_cast<std::uint8_t>(*side), settings->stored()))
                   .has_value();
  if (!restored) co_await peer_runtime->set_warning(std::string(runtime::warning::kSharingRestoreFailed));
}

shell::Result<> setup_app(shell::App& app) {
  auto data_folder = app.app_data_dir();
  if (!data_folder) return std::unexpected(data_folder.error());

  app.manage(sharing::SharingSettings::load(*data_folder / "sharing-v1.json"));

  auto identity = secure::load_or_create_identity(*data_folder / "identity-v1.json");
  if (!identity) return std::unexpected(std::string(identity.error().message()));

  auto created = runtime::Runtime::create(std::move(*identity), local_device_name(), *data_folder);
  if (!created) return std::unexpected(std::string(created.error().message()));
  const runtime::SharedRuntime peer_runtime = *created;
  app.manage(peer_runtime);
  // Registered with the runtime; its destructor ends the runtime's tasks when the managed state
  // goes away.
  app.manage(std::make_shared<NetworkShutdown>(peer_runtime));

  auto crossing_path = crossing_preferences_path(data_folder);
  if (!crossing_path) return std::unexpected(crossing_path.error());
  const auto crossing = load_crossing_preferences(*crossing_path);
  // The loader only returns listed words, so the fallback is not reached. Instant and Glow match
  // the file defaults.
  const auto feel = crossing_feel_from_word(crossing.crossing_feel).value_or(CrossingFeel::Instant);
  const auto input_service = std::make_shared<input::InputService>(static_cast<std::uint8_t>(feel));
  app.manage(input_service);

  const auto effect = edge_effect_from_word(crossing.edge_effect).value_or(EdgeEffect::Glow);
  const auto cue = edge_cue::create_edge_cue(app, crossing.edge_flash, static_cast<std::uint8_t>(effect));
  app.manage(cue);
  // Subscribed before the network starts, so no hand-over is missed.
  base::spawn(app.io(), edge_cue::edge_cue_listener(peer_runtime->edge_cue_events().subscribe(), cue));

  const auto clipboard_service = std::make_shared<clipboard::ClipboardService>(
      *data_folder / "file-cache", files::system_file_transfers(app.blocking_pool().get_executor()));
  app.manage(clipboard_service);

  // start_services switches input and clipboard through these two callbacks, each holding shared
  // references to the runtime and its service.
  app.manage(std::make_shared<sharing::SharingServices>(sharing::SharingServices{
      [peer_runtime, input_service](bool enabled, std::uint8_t side) {
        return input_service->set_enabled(peer_runtime, enabled, side);
      },
      [peer_runtime, clipboard_service](bool enabled) { return clipboard_service->set_enabled(peer_runtime, enabled); },
  }));

  auto language_path = language_preference_path(data_folder);
  if (!language_path) return std::unexpected(language_path.error());
  // The stored choice, "automatic" included, is resolved against the system UI locale before the
  // tray is created with it.
  const auto language = localization::resolve_language(load_language_preference(*language_path),
                                                       localization::system_ui_locale());

  if (auto tray = tray::create_tray(app, language); !tray) return std::unexpected(tray.error());
  // Spawned last, after every service is registered, so the restore finds the sharing state it
  // needs.
  base::spawn(app.io(), start_services(app, peer_runtime));
  return {};
}

}  // namespace brm::app
