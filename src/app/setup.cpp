#include "app/setup.h"

#include <filesystem>
#include <memory>

#include "app/local_device.h"
#include "app/preferences.h"
#include "localization/language.h"
#include "network/runtime/runtime.h"
#include "network/secure/identity.h"
#include "tray/tray.h"

namespace brm::app {

shell::Result<> setup_app(shell::App& app) {
  auto data_folder = app.app_data_dir();
  if (!data_folder) return std::unexpected(data_folder.error());

  auto identity = secure::load_or_create_identity(*data_folder / "identity-v1.json");
  if (!identity) return std::unexpected(std::string(identity.error().message()));

  auto peer_runtime = runtime::Runtime::create(std::move(*identity), local_device_name(), *data_folder);
  if (!peer_runtime) return std::unexpected(std::string(peer_runtime.error().message()));
  app.manage(*peer_runtime);

  auto language_path = language_preference_path(data_folder);
  if (!language_path) return std::unexpected(language_path.error());
  const auto language = localization::resolve_language(load_language_preference(*language_path),
                                                       localization::system_ui_locale());

  if (auto tray = tray::create_tray(app, language); !tray) return std::unexpected(tray.error());
  return {};
}

}  // namespace brm::app
