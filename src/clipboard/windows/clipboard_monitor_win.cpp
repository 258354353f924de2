/*
 * Provides the Windows listener thread: a message-only window registered as a clipboard format
 * listener, whose window procedure turns each WM_CLIPBOARDUPDATE into notify_clipboard_changed.
 * The thread reports its window and thread id once the window is listening. It then dispatches
 * messages until the WM_QUIT that quit_clipboard_listener posts to it.
 */
#include <windows.h>

#include "clipboard/windows/clipboard_monitor.h"

namespace brm::clipboard::detail {
namespace {

constexpr wchar_t kClassName[] = L"BrindlemarchClipboardWindow";

LRESULT CALLBACK clipboard_listener_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLIPBOARDUPDATE) {
    notify_clipboard_changed();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void clipboard_listener_thread(std::function<void(std::optional<ListenerReport>)> report) {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = clipboard_listener_wnd_proc;
  window_class.hInstance = module;
  window_class.lpszClassName = kClassName;
  ::RegisterClassW(&window_class);  // a later start finds it registered: fine
  HWND window = ::CreateWindowExW(0, kClassName, kClassName, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
  if (!window) {
    report(std::nullopt);
    return;
  }
  if (!::AddClipboardFormatListener(window)) {
    ::DestroyWindow(window);
    report(std::nullopt);
    return;
  }
  DWORD thread_id = ::GetCurrentThreadId();
  MSG message;
  ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone posts to it
  // Reporting comes after the queue exists, so a WM_QUIT posted as soon as start() returns is not
  // lost. Clearing `report` then releases the promise that it holds.
  report(ListenerReport{window, thread_id});
  report = nullptr;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  ::RemoveClipboardFormatListener(window);
  ::DestroyWindow(window);
}

void quit_clipboard_listener(std::uint32_t thread_id) { ::PostThreadMessageW(thread_id, WM_QUIT, 0, 0); }

}  // namespace brm::clipboard::detail
