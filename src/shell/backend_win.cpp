// The Win32 backend of the window shell.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "shell/backend.h"
#include "shell/event_loop_win.h"
#include "shell/open_page_win.h"
#include "shell/plain_window_win.h"
#include "shell/tray_win.h"
#include "shell/win_util_win.h"

namespace brm::shell {
namespace {

// Passes loop, queue and thread questions to win::MainLoop and owns the native windows and tray
// icons it builds; before start(), post() and the builders fail with an error, quit() succeeds
// doing nothing and run_event_loop() returns 1.
class WinBackend final : public Backend {
 public:
  ~WinBackend() override {
    // Native windows belong to the main thread; end them there, without
    // telling listeners about a teardown they started.
    auto windows = std::move(windows_);
    // Moving the list out and clearing it means a removal callback's erase_if, run for a window
    // being destroyed, finds windows_ empty instead of changing the vector this loop walks.
    windows_.clear();
    for (auto& window : windows) window->destroy_quietly();
    for (auto& tray : trays_) tray->remove();
    // The loop is shut down last, after the windows and tray icons built on it are gone.
    if (loop_) loop_->shut_down();
  }

  Result<> start(BackendEvents events) override {
    // A second start() is refused rather than replacing a loop that windows may already use.
    if (loop_) return std::unexpected(Error{"the window shell has already started"});
    auto loop = win::MainLoop::create();
    if (!loop) return std::unexpected(loop.error());
    loop_ = std::move(*loop);
    // Stored once as a shared const copy, which every window and tray built later is given.
    events_ = std::make_shared<const BackendEvents>(std::move(events));
    return {};
  }

  Result<> post(std::function<void()> work) override {
    if (!loop_) return std::unexpected(Error{"the event loop has not started"});
    return loop_->post(std::move(work));
  }

  bool on_main_thread() const override { return loop_ && loop_->on_main_thread(); }

  // With no loop there is nothing to run, and 1 is returned as the exit code.
  int run_event_loop() override { return loop_ ? loop_->run() : 1; }

  Result<> quit(int code) override {
    if (!loop_) return {};
    return loop_->quit(code);
  }

  [[noreturn]] void end_process(int code) override {
    // Every C stdio stream is flushed before the process is ended directly with the code.
    std::fflush(nullptr);
    ::ExitProcess(static_cast<UINT>(code));
  }

  Result<std::filesystem::path> roaming_app_data_dir() const override {
    return win::known_folder(FOLDERID_RoamingAppData);
  }

  std::optional<Icon> default_window_icon() const override {
    constexpr int kProgramIcon = 1;
    // Looks for icon group resource 1 in the executable itself; a build without that resource gets
    // no default icon.
    if (!::FindResourceW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIcon), RT_GROUP_ICON)) {
      return std::nullopt;
    }
    return Icon{kProgramIcon};
  }

  Result<std::shared_ptr<Window>> build_plain_window(const WindowAttributes& attributes) override {
    if (auto checked = check_main_thread(); !checked) return std::unexpected(checked.error());
    // The callback finds the window by address and drops the backend's hold on it once it is gone.
    auto window = win::PlainWindow::create(attributes, loop_, events_, [this](win::PlainWindow& gone) {
      std::erase_if(windows_, [&](const auto& kept) { return kept.get() == &gone; });
    });
    if (!window) return std::unexpected(window.error());
    // The backend holds every window until it is destroyed, so closing one
    // never depends on which thread drops the last outside reference.
    windows_.push_back(*window);
    return std::shared_ptr<Window>(*window);
  }

  Result<std::shared_ptr<TrayIcon>> add_tray_icon(const TraySpec& spec) override {
    if (auto checked = check_main_thread(); !checked) return std::unexpected(checked.error());
    auto tray = win::NativeTrayIcon::create(spec, loop_, events_);
    if (!tray) return std::unexpected(tray.error());
    trays_.push_back(*tray);
    return std::shared_ptr<TrayIcon>(*tray);
  }

  Result<> open_page(const std::string& url, const WindowAttributes& attributes) override {
    return win::open_page(url, attributes);
  }

  Result<> raise_page(const WindowAttributes& attributes) override { return win::raise_page(attributes); }

 private:
  // Builders call this first: windows and tray icons can be made only after start() and only on
  // the loop's main thread.
  Result<> check_main_thread() const {
    if (!loop_) return std::unexpected(Error{"the window shell has not started"});
    if (!loop_->on_main_thread()) return std::unexpected(Error{"windows are made on the main thread only"});
    return {};
  }

  std::shared_ptr<win::MainLoop> loop_;
  std::shared_ptr<const BackendEvents> events_;
  std::vector<std::shared_ptr<win::PlainWindow>> windows_;  // main thread only
  std::vector<std::shared_ptr<win::NativeTrayIcon>> trays_;  // main thread only
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<WinBackend>(); }

}  // namespace brm::shell
