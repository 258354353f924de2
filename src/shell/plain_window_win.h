// Plain Win32 windows without a page (the edge-cue layers), built from window attributes.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "shell/backend.h"
#include "shell/event_loop_win.h"
#include "shell/win_util_win.h"

namespace brm::shell::win {

// The window class of every plain window.
inline constexpr wchar_t kPlainWindowClass[] = L"BrindlemarchPlainWindow";

// The styles a plain window is created with.
struct WindowStyles {
  DWORD style = 0;
  DWORD ex_style = 0;
};
WindowStyles plain_window_styles(const WindowAttributes& attributes);

class PlainWindow final : public Window, public std::enable_shared_from_this<PlainWindow> {
 public:
  using DestroyedHook = std::function<void(PlainWindow&)>;

  // Main thread only. `on_destroyed` runs once the native window is gone.
  static Result<std::shared_ptr<PlainWindow>> create(const WindowAttributes& attributes,
                                                     std::weak_ptr<MainLoop> loop,
                                                     std::shared_ptr<const BackendEvents> events,
                                                     DestroyedHook on_destroyed);
  ~PlainWindow() override;

  const std::string& label() const override { return label_; }
  Result<void*> native_handle() override;
  Result<> set_ignore_cursor(bool ignore) override;
  Result<> show() override;
  Result<> hide() override;
  Result<> set_focus() override;
  Result<> close() override;

  // Destroys the native window without reporting to the listener (main thread).
  void destroy_quietly();

 private:
  PlainWindow(const WindowAttributes& attributes, std::weak_ptr<MainLoop> loop,
              std::shared_ptr<const BackendEvents> events, DestroyedHook on_destroyed);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // Runs `action` with the live handle on the main thread (at once when already there).
  Result<> request(std::function<void(HWND)> action);
  void report(WindowEventKind kind, bool* prevented);
  Error closed_error() const;

  const std::string label_;
  const bool focusable_;
  const bool layered_;
  std::weak_ptr<MainLoop> loop_;
  std::shared_ptr<const BackendEvents> events_;
  DestroyedHook on_destroyed_;
  UniqueBrush background_;
  UniqueWindow window_;                  // main thread only
  std::atomic<HWND> handle_{nullptr};    // readable from any thread; null once destroyed
  bool quiet_ = false;                   // main thread only
};

}  // namespace brm::shell::win
