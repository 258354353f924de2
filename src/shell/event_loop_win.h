// The main thread's Win32 message loop and the queue of work handed to it.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "shell/shell.h"
#include "shell/win_util_win.h"

namespace brm::shell::win {

// Work from any thread reaches the main thread through one message-only
// window: the queue is guarded by a mutex and at most one wake message is in
// flight, so posted work runs in the order it was posted.
class MainLoop {
 public:
  // Creates the message-only window; call on the thread that will run the loop.
  static Result<std::shared_ptr<MainLoop>> create();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Fails once the loop has ended (or was shut down).
  Result<> post(std::function<void()> work);
  // Runs `work` at once on the main thread, else posts it.
  Result<> run_or_post(std::function<void()> work);
  bool on_main_thread() const { return ::GetCurrentThreadId() == thread_id_; }

  // Pumps messages until quit(); then refuses further work and drops what is queued.
  int run();
  // Fails only when the request cannot be queued for a loop that still runs.
  Result<> quit(int code);
  // Refuses further work and destroys the window (main thread; idempotent).
  void shut_down();

 private:
  MainLoop();
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void drain();
  void close_queue();
  bool ended();

  const DWORD thread_id_;
  int exit_code_ = 0;  // main thread only
  UniqueWindow window_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool closed_ = false;                      // guarded by mutex_
  bool wake_pending_ = false;                // guarded by mutex_
};

}  // namespace brm::shell::win
