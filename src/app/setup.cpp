#include "app/setup.h"

#include <filesystem>

namespace brm::app {

shell::Result<> setup_app(shell::App& app) {
  auto data_folder = app.app_data_dir();
  if (!data_folder) return std::unexpected(data_folder.error());
  return {};
}

}  // namespace brm::app
