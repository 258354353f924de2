#include "shell/backend_posix.h"

#include "base/host_folders.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

extern char** environ;

namespace brm::shell {

struct HostLoop {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool quitting = false;
  bool ended = false;
  int code = 0;
  std::thread::id main_thread;
  BackendEvents events;
  std::atomic<std::size_t> pages_opened{0};
  std::atomic<std::size_t> pages_raised{0};

  Result<> post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex);
      if (ended) return std::unexpected("The event loop has ended");
      queue.push_back(std::move(work));
    }
    wake.notify_one();
    return {};
  }
};

// ---- windows ----

HostWindow::HostWindow(std::shared_ptr<HostLoop> loop, WindowAttributes attributes)
    : loop_(std::move(loop)), attributes_(std::move(attributes)),
      state_(attributes_.visible ? State::Shown : State::Hidden), focused_(attributes_.visible && attributes_.focused) {}

Result<void*> HostWindow::native_handle() {
  // An opaque token: host code never dereferences it.
  return static_cast<void*>(this);
}

Result<> HostWindow::request(std::function<void(HostWindow&)> change) {
  if (state() == State::Closed) return std::unexpected("The window is closed");
  return loop_->post([self = shared_from_this(), change = std::move(change)] {
    if (self->state() != State::Closed) change(*self);
  });
}

Result<> HostWindow::set_ignore_cursor(bool ignore) {
  return request([ignore](HostWindow& w) {
    std::lock_guard lock(w.mutex_);
    w.ignore_cursor_ = ignore;
  });
}

Result<> HostWindow::show() {
  return request([](HostWindow& w) {
    std::lock_guard lock(w.mutex_);
    w.state_ = State::Shown;
  });
}

Result<> HostWindow::hide() {
  return request([](HostWindow& w) {
    std::lock_guard lock(w.mutex_);
    w.state_ = State::Hidden;
    w.focused_ = false;
  });
}

Result<> HostWindow::set_focus() {
  return request([](HostWindow& w) {
    std::lock_guard lock(w.mutex_);
    w.focused_ = w.state_ == State::Shown;
  });
}

Result<> HostWindow::close() {
  return request([](HostWindow& w) {
    WindowEvent event(WindowEventKind::CloseRequested);
    if (w.loop_->events.window_event) w.loop_->events.window_event(w, event);
    if (event.close_prevented()) return;
    {
      std::lock_guard lock(w.mutex_);
      w.state_ = State::Closed;
      w.focused_ = false;
    }
    WindowEvent destroyed(WindowEventKind::Destroyed);
    if (w.loop_->events.window_event) w.loop_->events.window_event(w, destroyed);
  });
}

HostWindow::State HostWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool HostWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

bool HostWindow::ignores_cursor() const {
  std::lock_guard lock(mutex_);
  return ignore_cursor_;
}

// ---- tray ----

HostTrayIcon::HostTrayIcon(std::string id, Icon icon, std::string tooltip, bool menu_on_left_click, Menu menu)
    : id_(std::move(id)), icon_(icon), tooltip_(std::move(tooltip)), menu_on_left_click_(menu_on_left_click),
      menu_(std::move(menu)) {}

Result<> HostTrayIcon::set_menu(Menu menu) {
  std::lock_guard lock(mutex_);
  menu_ = std::move(menu);
  return {};
}

Menu HostTrayIcon::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

// ---- the end signals ----
// A session ends a program with SIGTERM, a terminal with SIGINT: either is the user's exit, so
// the program takes the steps of the tray's exit item and ends with its code, the sanitizers'
// end-of-process checks included. The handler only writes a byte to a pipe; a thread of the
// backend reads it and hands the request to the main thread. The handler must never block, so
// the write end does not: a byte that finds the pipe full is dropped, as the reader has bytes
// enough to wake on and a further signal need only be seen once. One backend at a time takes the
// signals (the program has one; a test process may build several, one after another).

namespace {

// The id the application gives its tray's exit item.
constexpr std::string_view kExitItem = "exit";
constexpr char kSignalled = 1;
constexpr char kStopWatching = 0;

std::atomic<int> signal_pipe{-1};

extern "C" void write_end_signal(int) {
  const int saved = errno;
  const int fd = signal_pipe.load();
  if (fd >= 0) {
    const char byte = kSignalled;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

struct HostBackend::SignalWatch {
  int read_end = -1;
  int write_end = -1;
  struct sigaction old_term {};
  struct sigaction old_int {};
  std::thread thread;

  // Null when another backend has the signals or no pipe can be had.
  static std::unique_ptr<SignalWatch> take(std::function<void()> first, std::function<void()> again) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    int expected = -1;
    if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0 || !signal_pipe.compare_exchange_strong(expected, fds[1])) {
      ::close(fds[0]);
      ::close(fds[1]);
      return nullptr;
    }
    auto watch = std::make_unique<SignalWatch>();
    watch->read_end = fds[0];
    watch->write_end = fds[1];
    struct sigaction action {};
    action.sa_handler = &write_end_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &watch->old_term);
    ::sigaction(SIGINT, &action, &watch->old_int);
    watch->thread = std::thread([fd = fds[0], first = std::move(first), again = std::move(again)] {
      bool signalled = false;
      for (;;) {
        char byte = kStopWatching;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || byte == kStopWatching) return;
        // A second signal does not wait for the exit's steps.
        (signalled ? again : first)();
        signalled = true;
      }
    });
    return watch;
  }

  ~SignalWatch() {
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGINT, &old_int, nullptr);
    signal_pipe.store(-1);
    write_stop();
    if (thread.joinable()) thread.join();
    ::close(read_end);
    ::close(write_end);
  }

  // Unlike a signal's byte, this one must arrive, or the reader never ends: a burst of signals
  // may have filled the pipe, so it waits for the reader to make room.
  void write_stop() const {
    const char stop = kStopWatching;
    for (;;) {
      if (::write(write_end, &stop, 1) == 1) return;
      if (errno == EAGAIN) {
        pollfd room{write_end, POLLOUT, 0};
        (void)::poll(&room, 1, -1);
      } else if (errno != EINTR) {
        return;
      }
    }
  }
};

// ---- backend ----

HostBackend::HostBackend() : loop_(std::make_shared<HostLoop>()) {}

HostBackend::~HostBackend() {
  signals_.reset();
  reap_browsers();
}

Result<> HostBackend::start(BackendEvents events) {
  {
    std::lock_guard lock(loop_->mutex);
    loop_->main_thread = std::this_thread::get_id();
    loop_->events = std::move(events);
  }
  // The posted work runs only while the loop runs, and the loop ends before this backend.
  signals_ = SignalWatch::take([this] { (void)post([this] { exit_on_signal(); }); }, [this] { (void)quit(0); });
  return {};
}

void HostBackend::exit_on_signal() {
  for (const auto& weak : trays_) {
    auto tray = weak.lock();
    if (!tray || !loop_->events.tray_menu) continue;
    const Menu menu = tray->menu();
    if (std::ranges::any_of(menu, [](const MenuItem& item) { return item.id == kExitItem; })) {
      loop_->events.tray_menu(tray->id(), std::string(kExitItem));
      return;
    }
  }
  (void)quit(0);
}

Result<> HostBackend::post(std::function<void()> work) { return loop_->post(std::move(work)); }

bool HostBackend::on_main_thread() const {
  std::lock_guard lock(loop_->mutex);
  return loop_->main_thread == std::this_thread::get_id();
}

int HostBackend::run_event_loop() {
  std::unique_lock lock(loop_->mutex);
  for (;;) {
    loop_->wake.wait(lock, [&] { return loop_->quitting || !loop_->queue.empty(); });
    if (loop_->quitting) break;
    auto work = std::move(loop_->queue.front());
    loop_->queue.pop_front();
    lock.unlock();
    work();
    work = nullptr;
    lock.lock();
  }
  loop_->ended = true;
  const int code = loop_->code;
  // What was still queued is dropped, outside the lock: it may hold the last
  // handle to objects whose destructors post.
  auto dropped = std::move(loop_->queue);
  loop_->queue.clear();
  lock.unlock();
  dropped.clear();
  return code;
}

Result<> HostBackend::quit(int code) {
  {
    std::lock_guard lock(loop_->mutex);
    if (loop_->quitting) return {};
    loop_->quitting = true;
    loop_->code = code;
  }
  loop_->wake.notify_all();
  return {};
}

void HostBackend::end_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

Result<std::filesystem::path> HostBackend::roaming_app_data_dir() const { return base::host_data_home(); }

std::optional<Icon> HostBackend::default_window_icon() const { return Icon{1}; }

Result<std::shared_ptr<Window>> HostBackend::build_plain_window(const WindowAttributes& attributes) {
  return std::make_shared<HostWindow>(loop_, attributes);
}

Result<std::shared_ptr<TrayIcon>> HostBackend::add_tray_icon(const TraySpec& spec) {
  auto tray = std::make_shared<HostTrayIcon>(spec.id, spec.icon, spec.tooltip, spec.menu_on_left_click, spec.menu);
  trays_.push_back(tray);
  return tray;
}

Result<> HostBackend::open_page(const std::string& url, const WindowAttributes&) {
  reap_browsers();
  ++loop_->pages_opened;
  const char* browser = std::getenv("BROWSER");
  if (!browser || !*browser) return {};
  std::string program = browser;
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // No shell: the URL is one argument, whatever it holds.
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return std::unexpected("Cannot start the browser: " + std::string(std::strerror(rc)));
  browsers_.push_back(pid);
  return {};
}

Result<> HostBackend::raise_page(const WindowAttributes&) {
  ++loop_->pages_raised;
  return {};
}

void HostBackend::reap_browsers() {
  // A browser may run for long; collect the ones that ended without waiting for the others.
  std::erase_if(browsers_, [](pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

std::size_t HostBackend::queued() const {
  std::lock_guard lock(loop_->mutex);
  return loop_->queue.size();
}

std::size_t HostBackend::pages_opened() const { return loop_->pages_opened; }

std::size_t HostBackend::pages_raised() const { return loop_->pages_raised; }

std::unique_ptr<Backend> make_backend() { return std::make_unique<HostBackend>(); }

}  // namespace brm::shell
