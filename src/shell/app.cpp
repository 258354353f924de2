/*
 * App is a thin handle that forwards each call to its shared AppCore, so every copy reaches the
 * same core and keeps it alive. A few calls add their own rules: app_data_dir, exit and
 * show_page_with_event.
 */
#include "shell/app_core.h"

namespace brm::shell {

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

const AppInfo& App::info() const { return core_->info(); }

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  return core_->manage(type, std::move(value));
}

std::shared_ptr<void> App::state_erased(std::type_index type) const { return core_->state(type); }

Result<std::filesystem::path> App::roaming_app_data_dir() const { return core_->backend().roaming_app_data_dir(); }

Result<std::filesystem::path> App::app_data_dir() const {
  // Without this check an empty identifier would yield the roaming folder itself.
  if (core_->info().identifier.empty()) return std::unexpected("The application has no identifier");
  auto roaming = roaming_app_data_dir();
  if (!roaming) return roaming;
  // A roaming folder R and the identifier x give R/x.
  return *roaming / core_->info().identifier;
}

std::optional<Icon> App::default_window_icon() const { return core_->backend().default_window_icon(); }

std::shared_ptr<Window> App::window(std::string_view label) const { return core_->window(label); }

Result<std::shared_ptr<Window>> App::build_window(const WindowAttributes& attributes) const {
  return core_->build_window(attributes);
}

Result<std::shared_ptr<TrayIcon>> App::add_tray_icon(TraySpec spec) const {
  return core_->add_tray_icon(std::move(spec));
}

std::shared_ptr<TrayIcon> App::tray_by_id(std::string_view id) const { return core_->tray(id); }

Result<> App::emit(std::string_view event) const { return core_->emit(event); }

Result<> App::run_on_main_thread(std::function<void()> work) const { return core_->backend().post(std::move(work)); }

bool App::on_main_thread() const { return core_->backend().on_main_thread(); }

boost::asio::io_context& App::io() const { return core_->io(); }

boost::asio::thread_pool& App::blocking_pool() const { return core_->blocking_pool(); }

void App::exit(int code) const {
  // When quit cannot be queued, end_process ends the process at once with the same code, so this
  // call never returns in that case.
  if (auto queued = core_->backend().quit(code); !queued) core_->backend().end_process(code);
}

Result<> App::show_page_with_event(std::string_view event) const {
  // The event is copied, because show_page_window takes its own string.
  return core_->show_page_window(std::string(event));
}

}  // namespace brm::shell
