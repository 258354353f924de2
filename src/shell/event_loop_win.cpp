#include "shell/event_loop_win.h"

namespace brm::shell::win {
namespace {

constexpr wchar_t kLoopWindowClass[] = L"BrindlemarchLoopWindow";
constexpr UINT kWakeMessage = WM_APP + 1;

}  // namespace

MainLoop::MainLoop() : thread_id_(::GetCurrentThreadId()) {}

MainLoop::~MainLoop() { shut_down(); }

Result<std::shared_ptr<MainLoop>> MainLoop::create() {
  if (auto registered = register_window_class(kLoopWindowClass, &MainLoop::window_procedure); !registered) {
    return std::unexpected(registered.error());
  }
  std::shared_ptr<MainLoop> loop(new MainLoop());
  HWND window = ::CreateWindowExW(0, kLoopWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), loop.get());
  if (!window) return std::unexpected(system_error("Cannot create the event loop's window"));
  loop->window_.reset(window);
  return loop;
}

Result<> MainLoop::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(Error{"the event loop has ended"});
  queue_.push_back(std::move(work));
  if (!wake_pending_) {
    if (!::PostMessageW(window_.get(), kWakeMessage, 0, 0)) {
      auto error = system_error("Cannot wake the event loop");
      queue_.pop_back();
      return std::unexpected(std::move(error));
    }
    wake_pending_ = true;
  }
  return {};
}

Result<> MainLoop::run_or_post(std::function<void()> work) {
  if (!on_main_thread()) return post(std::move(work));
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(Error{"the event loop has ended"});
  }
  guarded(work);
  return {};
}

void MainLoop::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    wake_pending_ = false;
  }
  for (auto& work : batch) guarded(work);
}

bool MainLoop::ended() {
  std::lock_guard lock(mutex_);
  return closed_;
}

int MainLoop::run() {
  // A second run would wait for a quit nobody can post any more.
  if (ended()) return exit_code_;
  MSG message{};
  int code = 0;
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) {
      code = 1;
      break;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  exit_code_ = code;
  close_queue();
  return code;
}

Result<> MainLoop::quit(int code) {
  // After the end a WM_QUIT would only stop some later, unrelated message loop of this thread.
  if (ended()) return {};
  if (on_main_thread()) {
    ::PostQuitMessage(code);
    return {};
  }
  // PostQuitMessage marks the calling thread's queue, so it has to run on the main thread.
  auto queued = post([code] { ::PostQuitMessage(code); });
  // The loop may have ended in between: then there is nothing left to end.
  if (!queued && ended()) return {};
  return queued;
}

void MainLoop::close_queue() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  // Work that never ran is destroyed here, outside the lock.
}

void MainLoop::shut_down() {
  close_queue();
  if (window_) {
    ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
    window_.reset();
  }
}

LRESULT CALLBACK MainLoop::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  MainLoop* loop = window_owner<MainLoop>(window, message, lparam);
  if (message == kWakeMessage && loop) {
    loop->drain();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace brm::shell::win
