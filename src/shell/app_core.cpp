#include "shell/app_core.h"

#include <algorithm>
#include <exception>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "shell/channel.h"
#include "shell/page_window.h"

namespace brm::shell {

struct AppCore::WorkGuard {
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
};

template <class Context>
class AppCore::Ending : public Context {
 public:
  using Context::Context;
  // Destroys what is queued on the context, tasks suspended on it included, while the context stays.
  using boost::asio::execution_context::shutdown;
};

AppCore::AppCore(std::unique_ptr<Backend> backend, Builder builder, Context context)
    : backend_(std::move(backend)), builder_(std::move(builder)), context_(std::move(context)) {}

AppCore::~AppCore() { stop_runtime(); }

App AppCore::app() { return App(shared_from_this()); }

boost::asio::io_context& AppCore::io() const { return *io_; }
boost::asio::thread_pool& AppCore::blocking_pool() const { return *pool_; }

Result<int> AppCore::run() {
  if (!backend_) return std::unexpected("No window shell for this platform");
  std::weak_ptr<AppCore> weak = weak_from_this();
  events_.tray_menu = [weak](const std::string& tray_id, const std::string& item_id) {
    if (auto core = weak.lock()) core->tray_menu(tray_id, item_id);
  };
  events_.tray_icon = [weak](const std::string& tray_id, const TrayIconEvent& event) {
    if (auto core = weak.lock()) core->tray_icon(tray_id, event);
  };
  events_.window_event = [weak](Window& window, WindowEvent& event) {
    if (auto core = weak.lock()) core->window_event(window, event);
  };
  if (auto started = backend_->start(events_); !started) return std::unexpected(started.error());

  start_runtime();
  {
    std::lock_guard lock(windows_mutex_);
    page_window_ = std::make_shared<PageWindow>(weak, context_.main_window);
    windows_[context_.main_window.label] = page_window_;
  }

  // The setup hook is the loop's first work, so it runs before anything else the loop handles.
  auto queued = backend_->post([weak] {
    if (auto core = weak.lock()) core->start_up();
  });
  if (!queued) {
    stop_runtime();
    return std::unexpected(queued.error());
  }
  const int code = backend_->run_event_loop();
  stop_runtime();
  if (start_error_) return std::unexpected(*start_error_);
  return code;
}

void AppCore::start_up() {
  App handle = app();
  Result<> setup;
  try {
    setup = builder_.setup ? builder_.setup(handle) : Result<>{};
  } catch (const std::exception& e) {
    setup = std::unexpected(std::string("The setup failed: ") + e.what());
  }
  if (setup) setup = start_channel();
  if (!setup) {
    start_error_ = setup.error();
    (void)backend_->quit(1);
    return;
  }
  if (!page_window_->hidden()) (void)show_page();
}

Result<> AppCore::start_channel() {
  ChannelConfig config;
  config.content_security_policy = context_.content_security_policy;
  config.assets = context_.assets.empty() ? embedded_assets() : context_.assets;
  std::weak_ptr<AppCore> weak = weak_from_this();
  auto channel = std::make_shared<Channel>(*io_, std::move(config), [weak](Invocation invocation) {
    if (auto core = weak.lock()) core->dispatch_command(std::move(invocation));
  });
  if (auto started = channel->start(); !started) return started;
  std::lock_guard lock(channel_mutex_);
  channel_ = std::move(channel);
  return {};
}

void AppCore::start_runtime() {
  io_ = std::make_unique<Ending<boost::asio::io_context>>(1);
  pool_ = std::make_unique<Ending<boost::asio::thread_pool>>(std::max(2u, std::thread::hardware_concurrency()));
  work_guard_ = std::make_unique<WorkGuard>(WorkGuard{boost::asio::make_work_guard(*io_)});
  io_thread_ = std::thread([io = io_.get()] {
    for (;;) {
      try {
        io->run();
        return;
      } catch (...) {
        // A task let an exception escape; the other tasks must go on.
      }
    }
  });
}

void AppCore::stop_runtime() {
  if (!io_) return;
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(channel_mutex_);
    channel = std::move(channel_);
  }
  if (channel) channel->stop();
  work_guard_.reset();
  io_->stop();
  if (io_thread_.joinable()) io_thread_.join();
  pool_->stop();
  pool_->join();

  // Nothing runs now, but tasks are still suspended: after a second end signal, the exit's own steps
  // among them, holding a lock of the sharing settings. They go first, while everything they refer to
  // exists: the application's objects, and the pool whose strands their file streams hold. The pool's
  // queue goes before the loop's, as a job that never ran owns the task that waits for it, and that
  // task's end may still queue work on the loop.
  pool_->shutdown();
  io_->shutdown();

  // The application's objects go while the contexts still exist. The shutdown has closed their
  // sockets and timers already, but destroying one still goes through its context's service.
  decltype(states_) states;
  {
    std::lock_guard lock(state_mutex_);
    states.swap(states_);
  }
  states.clear();
  decltype(windows_) windows;
  std::shared_ptr<PageWindow> page_window;
  {
    std::lock_guard lock(windows_mutex_);
    windows.swap(windows_);
    page_window.swap(page_window_);
  }
  windows.clear();
  page_window.reset();
  decltype(trays_) trays;
  {
    std::lock_guard lock(trays_mutex_);
    trays.swap(trays_);
  }
  trays.clear();
  channel.reset();

  // Whatever was queued since then is no task and owns what it refers to: it goes with its context.
  pool_.reset();
  io_.reset();
}

bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
  if (!value) return false;
  std::lock_guard lock(state_mutex_);
  return states_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::state(std::type_index type) const {
  std::lock_guard lock(state_mutex_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

std::shared_ptr<Window> AppCore::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<Window>> AppCore::build_window(const WindowAttributes& attributes) {
  if (!backend_->on_main_thread()) return std::unexpected("Windows are built on the main thread");
  if (attributes.label.empty()) return std::unexpected("A window needs a label");
  if (!attributes.page.empty()) return std::unexpected("Only the main window shows the page");
  if (window(attributes.label)) return std::unexpected("A window labelled \"" + attributes.label + "\" already exists");
  auto built = backend_->build_plain_window(attributes);
  if (!built) return built;
  std::lock_guard lock(windows_mutex_);
  windows_[attributes.label] = *built;
  return built;
}

Result<std::shared_ptr<TrayIcon>> AppCore::add_tray_icon(TraySpec spec) {
  if (!backend_->on_main_thread()) return std::unexpected("The tray icon is made on the main thread");
  if (tray(spec.id)) return std::unexpected("A tray icon with id \"" + spec.id + "\" already exists");
  auto icon = backend_->add_tray_icon(spec);
  if (!icon) return icon;
  std::lock_guard lock(trays_mutex_);
  trays_[spec.id] = TrayEntry{*icon, std::move(spec.on_menu_event), std::move(spec.on_icon_event)};
  return icon;
}

std::shared_ptr<TrayIcon> AppCore::tray(std::string_view id) const {
  std::lock_guard lock(trays_mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.icon;
}

void AppCore::tray_menu(const std::string& tray_id, const std::string& item_id) {
  std::function<void(App&, const std::string&)> handler;
  {
    std::lock_guard lock(trays_mutex_);
    auto it = trays_.find(tray_id);
    if (it == trays_.end()) return;
    handler = it->second.on_menu_event;
  }
  App handle = app();
  if (handler) handler(handle, item_id);
}

void AppCore::tray_icon(const std::string& tray_id, const TrayIconEvent& event) {
  std::function<void(App&, const TrayIconEvent&)> handler;
  {
    std::lock_guard lock(trays_mutex_);
    auto it = trays_.find(tray_id);
    if (it == trays_.end()) return;
    handler = it->second.on_icon_event;
  }
  App handle = app();
  if (handler) handler(handle, event);
}

void AppCore::window_event(Window& window, WindowEvent& event) {
  App handle = app();
  if (builder_.on_window_event) builder_.on_window_event(handle, window, event);
  if (event.kind() == WindowEventKind::Destroyed) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(window.label());
    if (it != windows_.end() && it->second.get() == &window) windows_.erase(it);
  }
}

Result<> AppCore::emit(std::string_view event) {
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(channel_mutex_);
    channel = channel_;
  }
  // Before the channel runs nobody can be listening: nothing to deliver.
  if (!channel) return {};
  return channel->emit(event);
}

Result<> AppCore::show_page(std::string_view event) {
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(channel_mutex_);
    channel = channel_;
  }
  if (!channel) return {};
  if (channel->has_listeners()) {
    // Raising may fail (no window found, or the system refuses the
    // foreground); the event still reaches the page.
    auto raised = backend_->raise_page(context_.main_window);
    if (!event.empty()) return channel->emit(event);
    return raised;
  }
  std::string url = channel->page_url();
  if (!event.empty()) {
    if (!is_plain_name(event)) return std::unexpected("Invalid event name");
    url += "&event=";
    url += event;
  }
  return backend_->open_page(url, context_.main_window);
}

Result<> AppCore::show_page_window(std::string event) {
  std::shared_ptr<PageWindow> page;
  {
    std::lock_guard lock(windows_mutex_);
    page = page_window_;
  }
  if (!page) return std::unexpected("The application has ended");
  return page->show_with_event(std::move(event));
}

Result<> AppCore::raise_page() {
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(channel_mutex_);
    channel = channel_;
  }
  if (!channel || !channel->has_listeners()) return {};
  return backend_->raise_page(context_.main_window);
}

std::string AppCore::page_url() const {
  std::lock_guard lock(channel_mutex_);
  return channel_ ? channel_->page_url() : std::string();
}

void AppCore::dispatch_command(Invocation invocation) {
  std::weak_ptr<AppCore> weak = weak_from_this();
  Responder respond = invocation.respond;
  auto queued = backend_->post([weak, invocation = std::move(invocation)]() mutable {
    if (auto core = weak.lock()) core->handle_command(invocation);
  });
  if (!queued) respond.reject("The program is closing");
}

void AppCore::handle_command(Invocation& invocation) {
  App handle = app();
  bool handled = false;
  try {
    handled = builder_.invoke && builder_.invoke(handle, invocation);
  } catch (const std::exception&) {
    invocation.respond.reject("The command " + invocation.command + " failed unexpectedly");
    return;
  }
  if (!handled) invocation.respond.reject("Unknown command: " + invocation.command);
}

}  // namespace brm::shell
